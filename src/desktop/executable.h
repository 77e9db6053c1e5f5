#pragma once
// Where the running program's executable lies.

#include <filesystem>

#include "desktop/types.h"

namespace desktop {

// /proc/self/exe resolved. Once an update has renamed a new executable over
// the running one, the kernel names the running file "<path> (deleted)"; the
// answer is then <path>, where the new executable lies now.
base::Result<std::filesystem::path> running_executable();

}  // namespace desktop
