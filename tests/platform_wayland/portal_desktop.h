#pragma once
// A private session bus with Debian's real xdg-desktop-portal frontend in
// front of our fake portal backend (tests/fakes/fake_portal_main.cpp), all
// started by pid and stopped with this object. DBUS_SESSION_BUS_ADDRESS of
// the test process points at the bus while it lives.

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace platform::testing {

struct PortalDesktopOptions {
  bool frontend = true;  // false: a bus on which no portal answers
  // The backend interfaces named in our .portal file; the frontend exports a
  // portal only for those (and Screenshot only together with Access).
  std::vector<std::string> interfaces = {"Screenshot", "Access", "GlobalShortcuts"};
  std::vector<std::string> fake_arguments;  // e.g. {"--screenshot-png", path}
};

class PortalDesktop {
 public:
  explicit PortalDesktop(PortalDesktopOptions options = {});
  ~PortalDesktop();
  PortalDesktop(const PortalDesktop&) = delete;
  PortalDesktop& operator=(const PortalDesktop&) = delete;

  const std::string& folder() const { return tmp_; }
  // The lines the fake logged, one per call it received.
  std::vector<std::string> calls() const;
  // The desktop's side: a shortcut pressed or released.
  void press(const std::string& id);
  void release(const std::string& id);

 private:
  pid_t spawn(const std::vector<std::string>& argv, int stdout_fd = -1, int stdin_fd = -1);
  void control(const char* method, const std::string& id);

  // First, so that it goes after the processes using it have stopped.
  test_support::TempFolder folder_{"portal"};
  std::string tmp_ = folder_.path().string();
  std::string previous_address_;
  bool had_address_ = false;
  std::vector<pid_t> pids_;  // in start order; stopped in reverse
  int fake_stdin_ = -1;
};

}  // namespace platform::testing
