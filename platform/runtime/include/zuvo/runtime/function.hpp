// A move-only type-erased callable (std::move_only_function is C++23): lets thread bodies and
// callbacks own move-only handles such as a OneshotSender.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace zuvo::runtime {

// Keeps a callable of any type in a heap-allocated Impl behind Base, so that each call goes
// through one virtual function.
template <class Signature>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
 public:
  UniqueFunction() = default;
  UniqueFunction(std::nullptr_t) {}
  // The first constraint leaves moves of a UniqueFunction to the move constructor instead of
  // wrapping it again; the second tests an lvalue, as call() invokes f.
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, UniqueFunction>) &&
            std::is_invocable_r_v<R, std::remove_cvref_t<F>&, Args...>
  UniqueFunction(F&& f) : impl_(std::make_unique<Impl<std::remove_cvref_t<F>>>(std::forward<F>(f))) {}

  UniqueFunction(UniqueFunction&&) noexcept = default;
  UniqueFunction& operator=(UniqueFunction&&) noexcept = default;

  explicit operator bool() const noexcept { return impl_ != nullptr; }
  // Must not be empty (default-made, null or moved-from): impl_ is dereferenced unchecked. A
  // by-value argument is moved into call().
  R operator()(Args... args) { return impl_->call(std::forward<Args>(args)...); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual R call(Args... args) = 0;
  };
  template <class F>
  struct Impl final : Base {
    template <class G>
    explicit Impl(G&& g) : f(std::forward<G>(g)) {}
    R call(Args... args) override { return f(std::forward<Args>(args)...); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

}  // namespace zuvo::runtime
