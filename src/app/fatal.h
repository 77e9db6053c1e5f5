#pragma once
// Errors that end the program: one line on standard error, then exit code
// 101, the code a failed configuration is known by.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace app {

[[noreturn]] inline void fatal(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace app
