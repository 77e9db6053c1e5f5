/*
 * Linux versions of the platform system calls: random bytes from the kernel, the per-user data
 * folder by the XDG rules, and setting environment variables.
 */
#include "platform/system.h"

#include <sys/random.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

// getrandom may fill fewer bytes than asked, so the loop resumes at filled; EINTR is retried, any
// other error returns its text, and count 0 returns an empty vector at once.
std::expected<std::vector<uint8_t>, std::string> random_bytes(size_t count) {
  std::vector<uint8_t> out(count);
  size_t filled = 0;
  while (filled < count) {
    ssize_t n = getrandom(out.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("random source failed: {}", std::strerror(errno)));
    }
    filled += static_cast<size_t>(n);
  }
  return out;
}

// With XDG_DATA_HOME unset, HOME of /h and app id a, the result is /h/.local/share/a.
std::expected<std::filesystem::path, std::string> data_dir(std::string_view app_id) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  // An empty or relative XDG_DATA_HOME is invalid and must be ignored.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::unexpected(std::string("no home folder (HOME is unset)"));
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / std::string(app_id);
}

// Overwrites any existing value; the result of setenv is ignored.
void set_environment_variable(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace platform
