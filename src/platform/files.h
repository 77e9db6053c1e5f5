#pragma once
// File operations whose durability and locking the operating system defines.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Replaces `file` with `contents` so that a crash leaves either the old or the
// new file, never a torn one: temporary file in the same folder, flushed to
// the disk, renamed over `file`, then the folder flushed. Missing parent
// folders are created. The file gets owner-only permissions.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file,
                                                       std::string_view contents);

enum class ProcessLock {
  Held,           // this process holds it until it ends
  HeldByAnother,  // another process holds it (or the lock was refused)
  Unknown,        // the file cannot be opened
};

// An exclusive lock on `file` (created owner-only when missing) that this
// process keeps until it ends, released by the system however it ends.
ProcessLock lock_for_process_life(const std::filesystem::path& file);

}  // namespace platform
