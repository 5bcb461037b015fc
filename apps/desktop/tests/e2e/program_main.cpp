// The program as the end-to-end tests run it: the shipped start, plus the test control. A test
// may also name a loopback stand-in of the service: ZUVO_E2E_SERVICE is its origin
// ("https://127.0.0.1:<port>"), added to the pages' connect-src, and ZUVO_E2E_CERTIFICATE the
// PEM file of its throwaway certificate, which the web views then accept for that host. The
// shipped executable reads neither.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <string>

#include "control.hpp"
#include "zuvo/desktop/run.hpp"

int main() {
  zuvo_desktop_lib::RunOptions options;
  options.extra_plugins.push_back(zuvo_desktop_lib::e2e::make_control());
  const char* service = std::getenv("ZUVO_E2E_SERVICE");
  const char* certificate = std::getenv("ZUVO_E2E_CERTIFICATE");
  if (service != nullptr && *service != '\0') {
    std::smatch origin;
    const std::string text = service;
    if (!std::regex_match(text, origin, std::regex(R"(https?://(127(?:\.\d{1,3}){3}|\[::1\]|localhost)(:\d+)?)"))) {
      std::cerr << "ZUVO_E2E_SERVICE must be a loopback origin\n";
      return 2;
    }
    options.extra_connect_sources.push_back(text);
    if (certificate != nullptr && *certificate != '\0') {
      std::ifstream in(certificate, std::ios::binary);
      std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (pem.empty()) {
        std::cerr << "ZUVO_E2E_CERTIFICATE: cannot read " << certificate << "\n";
        return 2;
      }
      options.trusted_certificates.push_back({origin[1].str(), std::move(pem)});
    }
  }
  zuvo_desktop_lib::run(std::move(options));
}
