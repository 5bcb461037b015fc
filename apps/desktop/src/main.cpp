/*
 * Passes control straight to binary_main, forwarding no command-line arguments.
 */
#include "zuvo/desktop/run.hpp"

int main() { zuvo_desktop_lib::binary_main(); }
