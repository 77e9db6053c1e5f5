// Prints where the program says it runs from; with an argument, first
// renames that file over its own executable, as an update does.

#include <cstdio>
#include <filesystem>

#include "desktop/executable.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    std::error_code ec;
    auto own = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || std::rename(argv[1], own.c_str()) != 0) return 3;
  }
  auto path = desktop::running_executable();
  if (!path) {
    std::fprintf(stderr, "%s\n", path.error().c_str());
    return 2;
  }
  std::printf("%s", path->c_str());
  return 0;
}
