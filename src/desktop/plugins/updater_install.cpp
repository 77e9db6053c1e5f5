// Installing on Linux: the release is the new executable itself. It is
// written beside the running one (a staged file), verified as it lies on
// disk, and renamed over it, so the old program stays whole until the new
// one is known good.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "desktop/plugins/updater.h"
#include "desktop/plugins/updater_base64.h"
#include "desktop/plugins/updater_fetch.h"
#include "desktop/plugins/updater_semver.h"
#include "desktop/plugins/updater_staged_file.h"
#include "desktop/plugins/updater_url_rule.h"

namespace desktop::plugins::updater {

namespace {

// A release may be at most 1 GiB (2^30 bytes).
constexpr std::size_t kMaxReleaseBytes = std::size_t(1) << 30;

std::string errno_text(int error) {
  return std::strerror(error);
}

// Loops over short writes and retries on EINTR until every byte is written.
base::Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(fmt::format("cannot write the update: {}", errno_text(errno)));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// What was written, read back from the disk rather than from memory.
base::Result<std::string> read_back(int fd) {
  // The size comes from fstat, and pread reads from offset 0, so the file position left by the
  // writes does not matter. A read that returns 0 before that size is reached fails.
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return base::fail(fmt::format("cannot read the update back: {}", errno_text(errno)));
  std::string data(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::fail("cannot read the update back: the file ended early");
    done += static_cast<std::size_t>(n);
  }
  return data;
}

// Both file fields hold the decoded minisign file texts, not base64; verify_minisign parses them.
struct ReleaseToInstall {
  std::string url;
  std::string signature_file;
  std::string public_key_file;
};

// The page hands the record back, so it is checked again here rather than
// trusted: https only, a decodable signature, and a version above ours.
base::Result<ReleaseToInstall> read_record(const UpdaterConfig& config, const Json& update) {
  if (!update.is_object()) return base::fail("invalid update record: not an object");
  // A missing or non-string key reads as empty, so it fails the checks below.
  auto text = [&](const char* key) -> std::string {
    auto it = update.find(key);
    return it != update.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  ReleaseToInstall release;
  release.url = text("url");
  if (release.url.empty()) return base::fail("invalid update record: no url");
  if (!url_allowed(release.url, config.allow_loopback_http))
    return base::fail(
        fmt::format("invalid update record: the download URL is not https: {}", release.url));
  auto version = parse_semver(text("version"));
  auto current = parse_semver(config.current_version);
  if (!version) return base::fail("invalid update record: no valid version");
  // An unparsable running version also rejects the record.
  if (!current || compare_semver(*version, *current) <= 0)
    return base::fail(fmt::format("invalid update record: {} is not newer than {}", text("version"),
                                  config.current_version));
  auto signature = decode_base64(text("signature"));
  // An empty signature text decodes successfully to nothing, so emptiness is checked separately.
  if (!signature || signature->empty())
    return base::fail("invalid update record: the signature is not base64");
  release.signature_file = std::move(*signature);
  auto key = decode_base64(config.pubkey_base64);
  if (!key) return base::fail("the updater public key is not base64");
  release.public_key_file = std::move(*key);
  return release;
}

}  // namespace

// Steps run in a fixed order: check the record, stage a file in the target's own folder so the
// rename stays within one directory, download, fsync, chmod, read back, verify, and only then
// rename. Every failure before the rename returns while the StagedFile still owns the file, and
// its destructor unlinks it.
base::Status download_and_install(const UpdaterConfig& config, const Json& update,
                                  const std::filesystem::path& target_executable) {
  auto release = read_record(config, update);
  if (!release) return base::fail(release.error());

  std::filesystem::path folder = target_executable.parent_path();
  // A bare file name has an empty parent, so "." stages the file in the current directory beside
  // it.
  if (folder.empty()) folder = ".";
  auto staged = StagedFile::create(folder);
  if (!staged) return base::fail(staged.error());
  int fd = (*staged)->fd();

  auto downloaded = fetch(
      release->url, kMaxReleaseBytes, [fd](std::string_view piece) { return write_all(fd, piece); },
      config.allow_loopback_http, config.stall_timeout);
  if (!downloaded)
    return base::fail(fmt::format("cannot download the update: {}", downloaded.error()));
  if (::fsync(fd) != 0)
    return base::fail(fmt::format("cannot write the update: {}", errno_text(errno)));
  if (::fchmod(fd, 0755) != 0)
    return base::fail(fmt::format("cannot make the update executable: {}", errno_text(errno)));

  // The signature is checked against the bytes as they lie on disk, not the bytes that were
  // streamed.
  auto written = read_back(fd);
  if (!written) return base::fail(written.error());
  auto verified = verify_minisign(*written, release->signature_file, release->public_key_file);
  if (!verified)
    return base::fail(fmt::format("cannot install the update: the signature does not verify: {}",
                                  verified.error()));

  // Replaces the running executable in one step within the same directory; mark_placed then keeps
  // the destructor from unlinking the new name.
  if (::rename((*staged)->path().c_str(), target_executable.c_str()) != 0)
    return base::fail(fmt::format("cannot install the update: cannot replace {}: {}",
                                  target_executable.string(), errno_text(errno)));
  (*staged)->mark_placed();
  // Make the rename itself durable; the new file is complete either way.
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure to open or sync the directory is ignored, because the install has already succeeded.
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace desktop::plugins::updater
