#pragma once
// The process-wide listening flag.

#include <atomic>

namespace app {

// Set by start_listening, cleared by stop_listening and when a session ends.
extern std::atomic<bool> LISTENING;

}  // namespace app
