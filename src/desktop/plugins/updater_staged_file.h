#pragma once
// The file a release is downloaded into, beside the executable it replaces.
// While a run writes one it holds an exclusive flock on it, so another run
// can tell a file in use from one left by a run that ended mid-download.

#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "desktop/types.h"

namespace desktop::plugins::updater {

// Staged files are named this prefix and mkostemp's six characters.
inline constexpr std::string_view kStagedFilePrefix = ".lumvo-update-";

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A new, locked staged file in `folder`, removed again unless it was renamed
// into place.
class StagedFile {
 public:
  static base::Result<std::unique_ptr<StagedFile>> create(const std::filesystem::path& folder);
  StagedFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }
  void mark_placed() { placed_ = true; }

 private:
  FileDescriptor fd_;
  std::filesystem::path path_;
  bool placed_ = false;
};

}  // namespace desktop::plugins::updater
