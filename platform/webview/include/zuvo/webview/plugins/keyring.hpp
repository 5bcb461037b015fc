// The desktop's secret store (the Secret Service on the session bus, through libsecret) for the
// pages: plugin:keyring|get_password {service, user} -> the password or null,
// plugin:keyring|set_password {service, user, password} -> null,
// plugin:keyring|delete_password {service, user} -> null (also when there was none).
// Items carry the attributes "service" and "username". Secrets are never logged.
#pragma once

#include <memory>

#include "zuvo/webview/plugin.hpp"

namespace zuvo::webview {

class Keyring final : public Plugin {
 public:
  static std::unique_ptr<Keyring> create();

  std::string_view name() const override { return "keyring"; }
  bool invoke(App& app, std::string_view command, Invocation& invocation) override;

 private:
  Keyring() = default;
};

}  // namespace zuvo::webview
