// The program as the end-to-end tests run it: the shipped start, plus the test control. A test
// may also name a loopback stand-in of the service: ZUVO_E2E_SERVICE is its origin
// ("https://127.0.0.1:<port>"), added to the pages' connect-src, and ZUVO_E2E_CERTIFICATE the
// PEM file of its throwaway certificate, which the web views then accept for that host. With
// ZUVO_E2E_WEBSITE (a loopback https origin) as well, or ZUVO_E2E_PAGE_SERVICE=1, the main page
// calls the stand-in as the build's service and speech host (and that origin as its website): the
// hosts reach the page in a script the main page loads before its modules ("/e2e-hosts.js"), read only when the build has no such setting. A test
// may name a loopback update feed too, in place of the build's settings: ZUVO_E2E_UPDATES_BASE its
// base ("https://127.0.0.1:<port>"), ZUVO_E2E_UPDATER_PUBKEY the base64 of the minisign public-key
// file, ZUVO_E2E_UPDATES_CA the PEM file its host is trusted with, and ZUVO_E2E_UPDATES_FIRST_WAIT
// the seconds before the first check (20 when unset). The shipped executable reads none of these.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "control.hpp"
#include "zuvo/desktop/run.hpp"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The host of a loopback origin, or none.
std::optional<std::string> loopback_host(const std::string& origin) {
  std::smatch match;
  if (!std::regex_match(origin, match, std::regex(R"(https?://(127(?:\.\d{1,3}){3}|\[::1\]|localhost)(:\d+)?)"))) {
    return std::nullopt;
  }
  return match[1].str();
}

// The pages' assets plus "/e2e-hosts.js", which sets the hosts the main page calls, loaded by
// "/index.html" before its own scripts.
class WithTestHosts final : public zuvo::webview::AssetProvider {
 public:
  WithTestHosts(std::shared_ptr<const zuvo::webview::AssetProvider> inner, const nlohmann::json& hosts)
      : inner_(std::move(inner)), script_("globalThis.__ZUVO_E2E_HOSTS__ = " + hosts.dump() + ";\n") {}
  std::optional<zuvo::webview::Bytes> get(std::string_view path) const override {
    if (path == "/e2e-hosts.js") return zuvo::webview::Bytes(script_.begin(), script_.end());
    auto bytes = inner_->get(path);
    if (!bytes || path != "/index.html") return bytes;
    std::string page(bytes->begin(), bytes->end());
    const auto at = page.find("<script");
    if (at == std::string::npos) return bytes;
    page.insert(at, "<script src=\"/e2e-hosts.js\"></script>");
    return zuvo::webview::Bytes(page.begin(), page.end());
  }
  std::string mime_type(std::string_view path) const override { return inner_->mime_type(path); }
  zuvo::webview::CspPolicy csp() const override { return inner_->csp(); }
  std::vector<std::string> global_script_hashes() const override { return inner_->global_script_hashes(); }
  std::vector<std::string> page_script_hashes(std::string_view page) const override {
    return inner_->page_script_hashes(page);
  }

 private:
  std::shared_ptr<const zuvo::webview::AssetProvider> inner_;
  std::string script_;
};

}  // namespace

int main() {
  zuvo_desktop_lib::RunOptions options;
  options.extra_plugins.push_back(zuvo_desktop_lib::e2e::make_control());
  const std::string service = env("ZUVO_E2E_SERVICE");
  const std::string certificate = env("ZUVO_E2E_CERTIFICATE");
  if (!service.empty()) {
    const auto host = loopback_host(service);
    if (!host) {
      std::cerr << "ZUVO_E2E_SERVICE must be a loopback origin\n";
      return 2;
    }
    options.extra_connect_sources.push_back(service);
    if (!certificate.empty()) {
      std::ifstream in(certificate, std::ios::binary);
      std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (pem.empty()) {
        std::cerr << "ZUVO_E2E_CERTIFICATE: cannot read " << certificate << "\n";
        return 2;
      }
      options.trusted_certificates.push_back({*host, std::move(pem)});
    }
    // The main page takes the stand-in as its service (and speech host) when the test asks for it
    // (ZUVO_E2E_PAGE_SERVICE=1), or names a website as well.
    const std::string website = env("ZUVO_E2E_WEBSITE");
    if (!website.empty() || env("ZUVO_E2E_PAGE_SERVICE") == "1") {
      if ((!website.empty() && (!loopback_host(website) || !website.starts_with("https://"))) ||
          !service.starts_with("https://")) {
        std::cerr << "ZUVO_E2E_WEBSITE and ZUVO_E2E_SERVICE must be loopback https origins\n";
        return 2;
      }
      const std::string address = service.substr(8);
      nlohmann::json hosts{{"api", address}, {"speech", address}};
      if (!website.empty()) hosts["website"] = website.substr(8);
      options.extra_connect_sources.push_back("wss://" + address);
      options.wrap_assets = [hosts](std::shared_ptr<const zuvo::webview::AssetProvider> inner)
          -> std::shared_ptr<const zuvo::webview::AssetProvider> {
        return std::make_shared<WithTestHosts>(std::move(inner), hosts);
      };
    }
  }
  const std::string updates = env("ZUVO_E2E_UPDATES_BASE");
  if (!updates.empty()) {
    if (!loopback_host(updates)) {
      std::cerr << "ZUVO_E2E_UPDATES_BASE must be a loopback origin\n";
      return 2;
    }
    zuvo_desktop_lib::updates::UpdateSource source;
    source.base = updates;
    source.public_key_base64 = env("ZUVO_E2E_UPDATER_PUBKEY");
    if (const std::string ca = env("ZUVO_E2E_UPDATES_CA"); !ca.empty()) source.ca_file = ca;
    if (const std::string wait = env("ZUVO_E2E_UPDATES_FIRST_WAIT"); !wait.empty()) {
      source.first_wait = std::chrono::seconds(std::strtol(wait.c_str(), nullptr, 10));
    }
    options.update_source = std::move(source);
  }
  zuvo_desktop_lib::run(std::move(options));
}
