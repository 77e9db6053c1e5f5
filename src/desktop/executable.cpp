#include "desktop/executable.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <string_view>

namespace desktop {

base::Result<std::filesystem::path> running_executable() {
  constexpr std::string_view kSelf = "/proc/self/exe";
  constexpr std::string_view kUnlinked = " (deleted)";
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink(kSelf, ec);
  if (ec) return base::fail(fmt::format("cannot find the running executable: {}", ec.message()));
  // A file whose own name ends in the mark is still in place, and is us.
  struct stat running {};
  struct stat named {};
  if (::stat(kSelf.data(), &running) == 0 && ::stat(path.c_str(), &named) == 0 &&
      running.st_dev == named.st_dev && running.st_ino == named.st_ino)
    return path;
  std::string text = path.string();
  if (text.ends_with(kUnlinked)) text.resize(text.size() - kUnlinked.size());
  return std::filesystem::path(text);
}

}  // namespace desktop
