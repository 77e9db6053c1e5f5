#pragma once
// Runs a program of ours as a child and keeps what it writes to standard
// output; shared by the history tests and the history benchmark.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

extern char** environ;

namespace db::testing {

struct ChildRun {
  int status = -1;  // wait status; -1 when the child never ran
  std::string out;
};

// Waits for that one process, reading its output until it closes it.
inline ChildRun run_child(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  ChildRun run;
  if (spawned == 0) {
    char buffer[65536];
    ssize_t got = 0;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) != 0) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      run.out.append(buffer, static_cast<size_t>(got));
    }
    while (waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }
  }
  close(pipe_ends[0]);
  return run;
}

inline bool exited_ok(const ChildRun& run) {
  return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

// The crash tests' helpers end by SIGKILL at the point they were told.
inline bool killed(const ChildRun& run) {
  return WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL;
}

}  // namespace db::testing
