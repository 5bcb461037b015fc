/*
 * Keeps at most one shared value per C++ type, with a mutex around both insertion and lookup.
 */
#include "zuvo/webview/detail/state_map.hpp"

#include <cxxabi.h>

#include <cstdlib>

namespace zuvo::webview::detail {

std::string type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  // A name that cannot be demangled is shown in its raw form.
  std::string out = (status == 0 && demangled != nullptr) ? demangled : type.name();
  std::free(demangled);
  return out;
}

Result<void> StateMap::insert(const std::type_info& type, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  // emplace leaves an existing entry untouched, so a duplicate is refused and the first value
  // stays.
  auto [it, inserted] = values_.emplace(std::type_index(type), std::move(value));
  if (!inserted) return Err{"state for type `" + type_name(type) + "` is already managed"};
  return ok;
}

std::shared_ptr<void> StateMap::find(const std::type_info& type) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(std::type_index(type));
  return it == values_.end() ? nullptr : it->second;
}

}  // namespace zuvo::webview::detail
