// An expected-like result: either a value of T or an error of E (by default the error's text).
//
//   zuvo::Result<int> parse(std::string_view s) {
//     if (s.empty()) return zuvo::Err{"empty input"};
//     return 42;
//   }
//   zuvo::Result<void> save() { ...; return zuvo::ok; }
//
// value() on an error (or error() on a value) throws zuvo::BadResultAccess; test has_value()
// (or the bool conversion) first.
#pragma once

#include <concepts>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zuvo {

// The error side of a Result, as constructed by the callee: `return zuvo::Err{"text"};`.
template <class E>
struct Err {
  E error;
};
Err(const char*) -> Err<std::string>;
template <class E>
Err(E) -> Err<E>;

// `return zuvo::ok;` for a Result<void, E>.
struct Ok {};
inline constexpr Ok ok{};

// Thrown by value() on an error and by error() on a value: a programming error.
class BadResultAccess : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

namespace detail {
template <class E>
std::string describe_error(const E& e) {
  if constexpr (std::is_convertible_v<const E&, std::string>) {
    return "Result holds an error: " + std::string(e);
  } else {
    return "Result holds an error";
  }
}
}  // namespace detail

template <class T, class E = std::string>
class [[nodiscard]] Result {
  static_assert(!std::is_reference_v<T>, "Result<T&> is not supported");

 public:
  using value_type = T;
  using error_type = E;

  // A value (implicit, so that `return value;` works).
  template <class U = T>
    requires std::constructible_from<T, U&&> && (!std::same_as<std::remove_cvref_t<U>, Result>) &&
             (!std::same_as<std::remove_cvref_t<U>, Err<E>>)
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}

  // An error (implicit from zuvo::Err).
  template <class G>
    requires std::constructible_from<E, G&&>
  Result(Err<G> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { check_value(); return std::get<0>(v_); }
  const T& value() const& { check_value(); return std::get<0>(v_); }
  T&& value() && { check_value(); return std::get<0>(std::move(v_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  T value_or(U&& fallback) && {
    return has_value() ? std::get<0>(std::move(v_)) : static_cast<T>(std::forward<U>(fallback));
  }

  E& error() & { check_error(); return std::get<1>(v_); }
  const E& error() const& { check_error(); return std::get<1>(v_); }
  E&& error() && { check_error(); return std::get<1>(std::move(v_)); }

 private:
  void check_value() const {
    if (!has_value()) throw BadResultAccess(detail::describe_error(std::get<1>(v_)));
  }
  void check_error() const {
    if (has_value()) throw BadResultAccess("Result holds a value, not an error");
  }

  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(Ok) {}
  template <class G>
    requires std::constructible_from<E, G&&>
  Result(Err<G> e) : error_(std::in_place, std::move(e.error)), failed_(true) {}

  bool has_value() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return has_value(); }

  // Throws BadResultAccess on an error.
  void value() const {
    if (failed_) throw BadResultAccess(detail::describe_error(*error_));
  }

  E& error() & { check_error(); return *error_; }
  const E& error() const& { check_error(); return *error_; }
  E&& error() && { check_error(); return std::move(*error_); }

 private:
  void check_error() const {
    if (!failed_) throw BadResultAccess("Result holds a value, not an error");
  }
  std::optional<E> error_;
  bool failed_ = false;
};

template <class T, class E>
bool operator==(const Result<T, E>& a, const Result<T, E>& b) {
  if (a.has_value() != b.has_value()) return false;
  if constexpr (std::is_void_v<T>) {
    return a.has_value() || a.error() == b.error();
  } else {
    return a.has_value() ? *a == *b : a.error() == b.error();
  }
}

}  // namespace zuvo
