// The program as the end-to-end tests run it: the shipped start, plus the test control.
#include "control.hpp"
#include "zuvo/desktop/run.hpp"

int main() {
  zuvo_desktop_lib::RunOptions options;
  options.extra_plugins.push_back(zuvo_desktop_lib::e2e::make_control());
  zuvo_desktop_lib::run(std::move(options));
}
