/*
 * Reads whole files, writes files so that readers see either the old or the new contents, and
 * confines names given by a page to one folder. write_file_atomically stages the bytes in a hidden
 * temporary file beside the target, flushes them to disk and renames the temporary over the
 * target; path_inside joins a checked relative name onto a base folder. Errors come back as texts
 * built from errno or a std::error_code.
 */
#include "desktop/plugins/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace desktop::plugins {

namespace {

// Owns one POSIX descriptor and closes it when it goes out of scope, so each early return in
// write_file_atomically releases it.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Returns the result of ::close so a failed close can be reported; the descriptor becomes -1
  // either way, so the destructor never closes it a second time.
  int close() {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Reads errno, so it has to be called before anything else that may change errno.
std::string errno_text(std::string_view what, const std::filesystem::path& path) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

}  // namespace

base::Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& file) {
  std::error_code ec;
  auto status = std::filesystem::status(file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return base::fail(fmt::format("cannot read {}: {}", file.string(), ec.message()));
  if (!std::filesystem::exists(status)) return std::optional<std::string>{};
  if (std::filesystem::is_directory(status))
    return base::fail(fmt::format("cannot read {}: it is a folder", file.string()));
  std::ifstream in(file, std::ios::binary);
  if (!in) return base::fail(errno_text("cannot read", file));
  std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return base::fail(errno_text("cannot read", file));
  return std::optional<std::string>(std::move(data));
}

base::Status write_file_atomically(const std::filesystem::path& file, std::string_view contents) {
  std::filesystem::path folder = file.parent_path();
  // A bare name such as "settings.json" has an empty parent, so the current folder is used.
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return base::fail(fmt::format("cannot create {}: {}", folder.string(), ec.message()));

  // The temporary sits in the target's own folder so the rename stays within one file system;
  // mkstemp replaces the six X characters in place, which is why the string's own buffer is
  // passed.
  std::string temporary = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  FileDescriptor fd(::mkstemp(temporary.data()));
  if (!fd.valid()) return base::fail(errno_text("cannot create a file in", folder));
  auto discard = [&](std::string text) {
    fd.close();
    ::unlink(temporary.c_str());
    return base::fail(std::move(text));
  };
  if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) return discard(errno_text("cannot write", file));
  // Loops because write may store fewer bytes than asked, and an interrupted call is retried;
  // empty contents skip the loop and give an empty file.
  for (size_t written = 0; written < contents.size();) {
    ssize_t n = ::write(fd.get(), contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return discard(errno_text("cannot write", file));
    written += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the target name pointing at
  // an incomplete file.
  if (::fsync(fd.get()) != 0) return discard(errno_text("cannot write", file));
  if (fd.close() != 0) return discard(errno_text("cannot write", file));
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    // The text is built before unlink so errno still describes the failed rename.
    std::string text = errno_text("cannot replace", file);
    ::unlink(temporary.c_str());
    return base::fail(std::move(text));
  }
  // Make the rename itself durable; a failure here leaves a complete file.
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return {};
}

base::Result<std::filesystem::path> path_inside(const std::filesystem::path& base,
                                                std::string_view relative) {
  auto refuse = [&](std::string_view why) {
    return base::fail(fmt::format("invalid store path \"{}\": {}", relative, why));
  };
  if (relative.empty()) return refuse("empty");
  if (relative.find('\0') != std::string_view::npos) return refuse("contains a NUL character");
  if (relative.front() == '/' || relative.front() == '\\')
    return refuse("must be a relative name inside the data folder");
  if (relative.back() == '/') return refuse("names a folder");
  std::filesystem::path joined = base;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view part = relative.substr(start, end - start);
    if (part == "..") return refuse("must not leave the data folder");
    if (part.empty() || part == ".") return refuse("has an empty or \".\" component");
    joined /= std::string(part);
    start = end + 1;
  }
  return joined;
}

}  // namespace desktop::plugins
