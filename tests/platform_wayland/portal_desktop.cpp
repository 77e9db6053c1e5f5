/*
 * Starts a private D-Bus daemon, a fake portal backend, and the real permission store and
 * xdg-desktop-portal frontend as child processes, and points this process's session bus address at
 * the daemon. The constructor writes a bus config and a .portal file into the temp folder and sets
 * the XDG variables the frontend reads. It then starts the processes one at a time, waiting after
 * each for its printed address, its ready line or its bus name. spawn records each pid so the
 * destructor can stop them in reverse start order and then restore the previous bus address.
 */
#include "portal_desktop.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

// environ goes to posix_spawnp, so children inherit the variables set in the constructor, the bus
// address included.
extern char** environ;

namespace platform::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFakeName = "org.freedesktop.impl.portal.desktop.lumvotest";

// One line from `fd`, waiting at most `deadline` in all.
std::string read_line(int fd, std::chrono::milliseconds deadline) {
  std::string line;
  // The deadline covers the whole line, not each byte.
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // poll gets at least 1 ms, so a remainder under a millisecond never becomes a zero-timeout
    // spin; a timeout or interrupt just rechecks the deadline.
    if (poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
    char c;
    // One byte per read, so nothing past the newline is consumed; end of file or a read error
    // leaves the loop and throws with the partial line.
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  throw std::runtime_error("no line from a started program; read so far: " + line);
}

GDBusConnection* connect(const std::string& address) {
  GError* error = nullptr;
  // The message-bus flag makes GIO register with the daemon, so the connection can call it and own
  // a unique name.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!c) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot reach the test bus: " + text);
  }
  return c;
}

void wait_for_name(GDBusConnection* bus, const char* name) {
  const auto end = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < end) {
    // A failed NameHasOwner call counts as not owned yet; the loop retries every 20 ms for up to
    // 15 s.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    if (owned) return;
    std::this_thread::sleep_for(20ms);
  }
  throw std::runtime_error(std::string("nobody took the bus name ") + name);
}

// A pid of 0 or below is skipped. SIGTERM comes first, with waitpid polled without blocking for up
// to 5 s; then SIGKILL and a blocking wait reap the child.
void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

PortalDesktop::PortalDesktop(PortalDesktopOptions options) {
  std::filesystem::create_directories(tmp_ + "/portals");
  std::filesystem::create_directories(tmp_ + "/data");
  std::filesystem::create_directories(tmp_ + "/config");

  // The policy lets any connection own any name and send anywhere, which lets the fake take its
  // portal name; unix:dir makes the daemon create its socket inside the temp folder.
  std::ofstream(tmp_ + "/bus.conf")
      << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)"
      << tmp_ << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  std::string interfaces;
  // For example, {"Screenshot", "Access"} gives
  // "org.freedesktop.impl.portal.Screenshot;org.freedesktop.impl.portal.Access;".
  for (const auto& i : options.interfaces) interfaces += "org.freedesktop.impl.portal." + i + ";";
  std::ofstream(tmp_ + "/portals/lumvotest.portal")
      << "[portal]\nDBusName=" << kFakeName << "\nInterfaces=" << interfaces
      << "\nUseIn=lumvotest\n";

  // The old address is saved before it is overwritten below, so the destructor can restore it or
  // unset it.
  if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    had_address_ = true;
    previous_address_ = previous;
  }
  setenv("XDG_DESKTOP_PORTAL_DIR", (tmp_ + "/portals").c_str(), 1);
  // The UseIn value written above matches this desktop name.
  setenv("XDG_CURRENT_DESKTOP", "lumvotest", 1);
  setenv("XDG_DATA_HOME", (tmp_ + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (tmp_ + "/config").c_str(), 1);
  setenv("GIO_USE_VFS", "local", 1);

  int address_pipe[2];
  if (pipe2(address_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // --print-address=1 makes the daemon write its address to stdout, which is the write end of
  // address_pipe.
  spawn({"dbus-daemon", "--config-file=" + tmp_ + "/bus.conf", "--nofork", "--nopidfile",
         "--print-address=1"},
        address_pipe[1]);
  // The parent's copy of the write end is closed, so read_line sees end of file if the daemon
  // exits without printing.
  close(address_pipe[1]);
  const std::string address = read_line(address_pipe[0], 10s);
  close(address_pipe[0]);
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  // With frontend off, only the bus runs and no portal answers on it.
  if (!options.frontend) return;

  GDBusConnection* bus = connect(address);
  // Unref releases the connection on every exit from the constructor, including the throws below.
  struct Unref {
    GDBusConnection* c;
    ~Unref() { g_object_unref(c); }
  } unref{bus};

  int ready_pipe[2], stdin_pipe[2];
  if (pipe2(ready_pipe, O_CLOEXEC) != 0 || pipe2(stdin_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> fake = {LUMVO_FAKE_PORTAL, "--log", tmp_ + "/calls.log"};
  fake.insert(fake.end(), options.fake_arguments.begin(), options.fake_arguments.end());
  // The fake's stdin is a pipe whose write end stays open in fake_stdin_ until the destructor; its
  // first stdout line is read as the ready signal.
  spawn(fake, ready_pipe[1], stdin_pipe[0]);
  close(ready_pipe[1]);
  close(stdin_pipe[0]);
  fake_stdin_ = stdin_pipe[1];
  const std::string ready = read_line(ready_pipe[0], 10s);
  close(ready_pipe[0]);
  if (ready != "ready") throw std::runtime_error("the fake portal said " + ready);

  // The permission store and frontend start only after the fake is ready. Each is awaited by its
  // bus name, so a test can call the portal as soon as the constructor returns.
  spawn({"/usr/libexec/xdg-permission-store", "--replace"});
  wait_for_name(bus, "org.freedesktop.impl.portal.PermissionStore");
  spawn({"/usr/libexec/xdg-desktop-portal"});
  wait_for_name(bus, "org.freedesktop.portal.Desktop");
}

PortalDesktop::~PortalDesktop() {
  // The fake's stdin is closed before any process is signalled.
  if (fake_stdin_ >= 0) close(fake_stdin_);
  // Reverse start order stops the frontend first and the bus daemon last.
  for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) stop(*it);
  if (had_address_)
    setenv("DBUS_SESSION_BUS_ADDRESS", previous_address_.c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Each child's stderr, and its stdout when no fd is given, is appended to <folder>/<program
// name>.log; stdin is /dev/null unless an fd is given. The pipe ends are O_CLOEXEC, so only the
// dup2 copies reach the child.
pid_t PortalDesktop::spawn(const std::vector<std::string>& argv, int stdout_fd, int stdin_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string name = std::filesystem::path(argv.front()).filename();
  const std::string log = tmp_ + "/" + name + ".log";
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (stdout_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (stdin_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A failed start records no pid.
  if (rc != 0) throw std::runtime_error("cannot start " + argv.front());
  pids_.push_back(pid);
  return pid;
}

std::vector<std::string> PortalDesktop::calls() const {
  std::vector<std::string> lines;
  std::ifstream in(tmp_ + "/calls.log");
  // A missing log reads as no lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void PortalDesktop::control(const char* method, const std::string& id) {
  // Each control call opens and drops its own connection to the bus the constructor put in the
  // environment.
  GDBusConnection* bus = connect(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kFakeName, "/org/lumvo/test", "org.lumvo.test.FakePortal", method,
      g_variant_new("(s)", id.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("the fake portal's control failed: " + text);
  }
  g_variant_unref(reply);
}

void PortalDesktop::press(const std::string& id) {
  control("Activate", id);
}

void PortalDesktop::release(const std::string& id) {
  control("Deactivate", id);
}

}  // namespace platform::testing
