// The program as the end-to-end tests run it: the shipped start, plus the test control. A test
// may also name a loopback stand-in of the service: ZUVO_E2E_SERVICE is its origin
// ("https://127.0.0.1:<port>"), added to the pages' connect-src, and ZUVO_E2E_CERTIFICATE the
// PEM file of its throwaway certificate, which the web views then accept for that host. A test
// may name a loopback update feed too, in place of the build's settings: ZUVO_E2E_UPDATES_BASE its
// base ("https://127.0.0.1:<port>"), ZUVO_E2E_UPDATER_PUBKEY the base64 of the minisign public-key
// file, ZUVO_E2E_UPDATES_CA the PEM file its host is trusted with, and ZUVO_E2E_UPDATES_FIRST_WAIT
// the seconds before the first check (20 when unset). With ZUVO_E2E_PAGE_SERVICE=1 the pages use
// the stand-in as their service and speech host too (`__ZUVO_TEST_HOSTS__`, set before their
// scripts run). The shipped executable reads none of these.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>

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
    if (env("ZUVO_E2E_PAGE_SERVICE") == "1") {
      const std::string address = service.substr(service.find("//") + 2);
      options.extra_connect_sources.push_back("wss://" + address);
      options.page_start_script = "Object.defineProperty(window, \"__ZUVO_TEST_HOSTS__\", { value: Object.freeze({ api: \"" +
                                  address + "\", speech: \"" + address + "\" }) });";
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
