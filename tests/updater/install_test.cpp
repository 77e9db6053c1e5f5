/*
 * Tests download_and_install with records produced by check_for_update in the same fixture. SetUp
 * writes the 1.0.32 script as the target with mode 0700 in a fresh temporary folder. The tests
 * check that a good release replaces the target by rename with mode 0755, and that bad signatures,
 * failed downloads, altered records or a folder that cannot be written leave the old file and no
 * staged file behind. They also check that remove_stale_downloads from another run does not delete
 * a download that is still being written.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "release_fixture.h"

namespace desktop::plugins::updater {
namespace {

using updater_testing::kManifestPath;
using updater_testing::read_file;
using updater_testing::TempFolder;
using updater_testing::write_file;

const std::string kOldProgram = "#!/bin/sh\necho 1.0.32\n";
const std::string kNewProgram = "#!/bin/sh\necho 1.0.33\n";

class InstallTest : public updater_testing::ReleaseFixture {
 protected:
  // Also called at the top of each loop pass, so that every pass starts from the old program with
  // mode 0700.
  void SetUp() override {
    write_file(target_, kOldProgram);
    std::filesystem::permissions(target_, std::filesystem::perms(0700));
  }

  // The record the check answers for a manifest of `release` signed by `signer`.
  Json checked_record(const std::string& release, const updater_testing::MinisignKey& signer) {
    // The manifest always offers 1.0.33, newer than the running 1.0.32, so a good check gives an
    // object record; only the signed release content changes.
    server_.answer(kManifestPath, 200, manifest("1.0.33", release, signer).dump());
    auto record = check_for_update(config());
    EXPECT_TRUE(record.has_value() && record->is_object())
        << (record ? record->dump() : record.error());
    // On a failed check this gives a null record, so the test goes on and download_and_install
    // sees the bad input.
    return record.value_or(Json());
  }

  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
      names.push_back(entry.path().filename().string());
    // Sorted, so the comparison does not depend on the order the directory is listed in.
    std::sort(names.begin(), names.end());
    return names;
  }

  void expect_target_untouched() {
    EXPECT_EQ(read_file(target_), kOldProgram);
    // Only "lumvo" left means no ".lumvo-update-" staged file remains after a failure.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"lumvo"}) << "a staged file was left";
  }

  // folder_ must be declared before target_, because members are initialised in declaration order
  // and target_ is built from folder_.path().
  TempFolder folder_;
  std::filesystem::path target_ = folder_.path() / "lumvo";
};

TEST_F(InstallTest, GoodReleaseReplacesTheExecutable) {
  for (bool legacy : {false, true}) {
    SetUp();
    server_.answer("/lumvo", 200, kNewProgram);
    Json record = checked_record(kNewProgram, *key_);
    // The second pass swaps in a signature in the legacy format, base64-encoded like a manifest
    // field; both formats must install.
    if (legacy) record["signature"] = updater_testing::encode_base64(key_->sign(kNewProgram, true));
    struct stat before {};
    ASSERT_EQ(::stat(target_.c_str(), &before), 0);

    auto installed = download_and_install(config(), record, target_);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(read_file(target_), kNewProgram);
    struct stat after {};
    ASSERT_EQ(::stat(target_.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0755u);
    // A different inode shows the new file was renamed over the target; a write in place would
    // keep the inode.
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced by rename, not rewritten in place";
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"lumvo"});
  }
}

TEST_F(InstallTest, ReleaseThatDoesNotVerifyIsNeverInstalled) {
  struct Case {
    const char* name;
    std::string served;
    const updater_testing::MinisignKey* signer;
    std::string error_end;
  };
  // An empty error_end always matches ends_with, so the wrong-key case checks only the prefix; its
  // key-id wording is tested in minisign_test. An empty download fails because the signature
  // covers kNewProgram.
  const Case cases[] = {
      {"tampered download", kNewProgram + "rm -rf ~\n", key_.get(),
       "the signature does not match the file"},
      {"signed by another key", kNewProgram, other_key_.get(), ""},
      {"empty download", "", key_.get(), "the signature does not match the file"},
  };
  for (const auto& c : cases) {
    // The manifest's signature covers kNewProgram from the chosen signer, while /lumvo serves
    // c.served.
    Json record = checked_record(kNewProgram, *c.signer);
    server_.answer("/lumvo", 200, c.served);
    auto installed = download_and_install(config(), record, target_);
    ASSERT_FALSE(installed.has_value()) << c.name;
    EXPECT_TRUE(
        installed.error().starts_with("cannot install the update: the signature does not verify: "))
        << c.name << ": " << installed.error();
    EXPECT_TRUE(installed.error().ends_with(c.error_end)) << c.name << ": " << installed.error();
    expect_target_untouched();
  }
}

TEST_F(InstallTest, FailedDownloadLeavesNothingBehind) {
  Json record = checked_record(kNewProgram, *key_);  // "/lumvo" not served: 404
  auto installed = download_and_install(config(), record, target_);
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(),
            "cannot download the update: " + server_.url("/lumvo") + " answered 404 Not Found");
  expect_target_untouched();
}

// A record handed back from outside is checked again. The version must be newer than config's
// 1.0.32, the signature must be base64, and the URL must be https, so each case changes one field
// of a record that was good.
TEST_F(InstallTest, RecordsFromThePageAreCheckedAgain) {
  server_.answer("/lumvo", 200, kNewProgram);
  const Json good = checked_record(kNewProgram, *key_);
  auto changed = [&](const char* key, Json value) {
    Json r = good;
    r[key] = std::move(value);
    return r;
  };
  struct Case {
    const char* name;
    Json record;
    std::string error;
  };
  const Case cases[] = {
      {"null", Json(nullptr), "invalid update record: not an object"},
      {"no url", changed("url", nullptr), "invalid update record: no url"},
      {"http elsewhere", changed("url", "http://downloads.test/lumvo"),
       "invalid update record: the download URL is not https: http://downloads.test/lumvo"},
      {"same version", changed("version", "1.0.32"),
       "invalid update record: 1.0.32 is not newer than 1.0.32"},
      {"older version", changed("version", "1.0.1"),
       "invalid update record: 1.0.1 is not newer than 1.0.32"},
      {"no version", changed("version", 33), "invalid update record: no valid version"},
      {"signature not base64", changed("signature", "%%%"),
       "invalid update record: the signature is not base64"},
  };
  for (const auto& c : cases) {
    auto installed = download_and_install(config(), c.record, target_);
    ASSERT_FALSE(installed.has_value()) << c.name;
    EXPECT_EQ(installed.error(), c.error) << c.name;
    expect_target_untouched();
  }
}

// First the target's parent folder is missing, which gives ENOENT in the text. Then the existing
// folder is made 0555, so no new file can be created next to the target, which gives EACCES.
TEST_F(InstallTest, UnwritableFolderIsReported) {
  server_.answer("/lumvo", 200, kNewProgram);
  Json record = checked_record(kNewProgram, *key_);

  auto missing = folder_.path() / "gone" / "lumvo";
  auto result = download_and_install(config(), record, missing);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "cannot install the update: " + (folder_.path() / "gone").string() +
                                " is not writable: No such file or directory");

  std::filesystem::permissions(folder_.path(), std::filesystem::perms(0555));
  std::string error;
  UpdaterConfig config = this->config();
  // Root ignores permission bits, so the refusal could only be seen after giving up root; the
  // child switches to uid and gid 65534.
  if (::geteuid() != 0) {
    auto refused = download_and_install(config, record, target_);
    ASSERT_FALSE(refused.has_value());
    error = refused.error();
  } else {
    // Root writes anywhere; the check runs in a child that gives that up.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipe_fds[0]);
      // setgid must come before setuid, because once the uid is dropped the process may no longer
      // change its group. Exit code 2 fails the parent's exit-status assertion.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      auto refused = download_and_install(config, record, target_);
      // If the install succeeds, "installed" is sent instead, so the final EXPECT_EQ fails with a
      // readable text.
      std::string text = refused ? "installed" : refused.error();
      ssize_t ignored = ::write(pipe_fds[1], text.data(), text.size());
      (void)ignored;
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // The parent closed its write end, so read() hits end-of-file once the child exits; otherwise
    // this loop would never end.
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) error.append(buffer, size_t(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(error, "cannot install the update: " + folder_.path().string() +
                       " is not writable: Permission denied");
  // Restores write access, so expect_target_untouched can list the folder and TempFolder can
  // remove it.
  std::filesystem::permissions(folder_.path(), std::filesystem::perms(0700));
  expect_target_untouched();
}

// Another run starting while this one downloads must not take its file for a
// leftover: the download goes on and installs.
TEST_F(InstallTest, DownloadInProgressOutlivesAnotherRunsCleanup) {
  // The 64 KiB of padding keeps the release well above the few bytes of the scripts, so a staged
  // file can be seen part-written while the answer is held.
  const std::string release = kNewProgram + std::string(64 * 1024, '#') + "\n";
  Json record = checked_record(release, *key_);
  server_.answer_held("/lumvo", release);

  const UpdaterConfig settings = config();
  base::Status installed;
  // The thread writes installed by reference; it is read only after join().
  std::thread download([&] { installed = download_and_install(settings, record, target_); });
  std::filesystem::path staged;
  // Polls up to 500 × 10 ms, about 5 s, for a ".lumvo-update-" file that already has bytes in it,
  // so the cleanup below sees a download that is under way.
  for (int i = 0; i < 500 && staged.empty(); ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
      if (std::error_code ec; entry.path().filename().string().starts_with(".lumvo-update-") &&
                              entry.file_size(ec) > 0 && !ec)
        staged = entry.path();
    if (staged.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(staged.empty()) << "the download never started writing";

  // An empty list means the file being written was not judged a leftover and was not removed.
  EXPECT_EQ(remove_stale_downloads(folder_.path()), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::exists(staged)) << "the file being written was removed";

  // Once let_go() is called the download finishes; the staged file must then end up as the target
  // with no extra entry.
  server_.let_go();
  download.join();
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(read_file(target_), release);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"lumvo"});
}

}  // namespace
}  // namespace desktop::plugins::updater
