// Managed state: one value per type for the whole run.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "zuvo/runtime/result.hpp"

namespace zuvo::webview::detail {

// The readable name of a type, e.g. "app::Recordings".
std::string type_name(const std::type_info& type);

class StateMap {
 public:
  // An error naming the type when a value of that type is already held.
  Result<void> insert(const std::type_info& type, std::shared_ptr<void> value);
  std::shared_ptr<void> find(const std::type_info& type) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace zuvo::webview::detail
