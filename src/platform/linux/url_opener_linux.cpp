#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/linux/backends.h"

extern char** environ;

namespace platform {

namespace {

class XdgOpener : public UrlOpener {
 public:
  std::expected<void, std::string> open(const std::string& url) override {
    if (!is_openable_url(url)) return std::unexpected(std::string(kUnsupportedUrlScheme));
    // One argument vector, no shell: the URL can never become a command.
    char prog[] = "xdg-open";
    std::string arg = url;
    char* argv[] = {prog, arg.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ);
    if (rc != 0) return std::unexpected(fmt::format("{}", std::strerror(rc)));
    // Reap the child in the background so it never lingers as a zombie.
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  }
};

}  // namespace

std::shared_ptr<UrlOpener> system_url_opener() {
  return std::make_shared<XdgOpener>();
}

}  // namespace platform
