// The running executable as the restart and the updater find it, also after
// an update renamed a new executable over the running one.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs `argv` (by pid) and answers its standard output, or "exit N".
std::string run(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; rc == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, n);
  ::close(out[0]);
  if (rc != 0) return "spawn failed";
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return text;
}

class RunningExecutable : public ::testing::Test {
 protected:
  fs::path copy_probe(const std::string& name) {
    fs::copy_file(LUMVO_EXECUTABLE_PROBE, folder_.path() / name);
    return folder_.path() / name;
  }
  test_support::TempFolder folder_{"exe"};
};

TEST_F(RunningExecutable, IsThePathTheProgramWasStartedFrom) {
  struct Case {
    const char* name;
    bool replaced;  // a new executable renamed over the running one
  };
  const Case cases[] = {
      {"lumvo", false},
      {"lumvo", true},
      // Only the kernel's mark on a replaced file is taken off, not a name's own.
      {"lumvo (deleted)", false},
  };
  for (const auto& c : cases) {
    fs::path program = copy_probe(c.name);
    std::vector<std::string> argv = {program.string()};
    if (c.replaced) argv.push_back(copy_probe("new").string());
    EXPECT_EQ(run(argv), program.string()) << c.name << (c.replaced ? ", replaced" : "");
    if (c.replaced) {
      EXPECT_FALSE(fs::exists(folder_.path() / "new"));
    }
    fs::remove(program);
  }
}

}  // namespace
