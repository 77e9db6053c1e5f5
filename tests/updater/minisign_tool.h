#pragma once
// Key pairs and signatures made by the real minisign command line, so the
// checks are tested against what release signing actually produces.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_folder.h"

extern char** environ;

namespace updater_testing {

// Runs `argv` to completion (by pid) with its output discarded; its exit code.
inline int run_tool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class MinisignKey {
 public:
  // A new password-less key pair in `folder`, files named after `name`.
  MinisignKey(const std::filesystem::path& folder, const std::string& name)
      : folder_(folder),
        public_file_(folder / (name + ".pub")),
        secret_file_(folder / (name + ".key")) {
    int rc = run_tool(
        {"minisign", "-G", "-W", "-p", public_file_.string(), "-s", secret_file_.string()});
    EXPECT_EQ(rc, 0) << "minisign -G failed";
  }

  std::string public_key_file() const { return read_file(public_file_); }

  // The signature file of `data` ("ED" prehashed, or "Ed" when `legacy`).
  std::string sign(std::string_view data, bool legacy = false,
                   const std::string& trusted_comment = "lumvo release") const {
    auto message = folder_ / "message.bin";
    auto signature = folder_ / "message.bin.minisig";
    write_file(message, data);
    std::vector<std::string> argv = {"minisign", "-S",
                                     "-s",       secret_file_.string(),
                                     "-m",       message.string(),
                                     "-x",       signature.string(),
                                     "-t",       trusted_comment};
    if (legacy) argv.push_back("-l");
    EXPECT_EQ(run_tool(argv), 0) << "minisign -S failed";
    return read_file(signature);
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path public_file_;
  std::filesystem::path secret_file_;
};

}  // namespace updater_testing
