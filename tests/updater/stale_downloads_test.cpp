// Leftover downloads beside the executable: only our own unlocked staged
// files go; links, other names, other kinds of file and files in use stay.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/plugins/updater.h"
#include "temp_folder.h"

namespace desktop::plugins::updater {
namespace {

using updater_testing::read_file;
using updater_testing::TempFolder;
using updater_testing::write_file;

std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StaleDownloads, OnlyOurUnlockedLeftoversGo) {
  TempFolder folder, elsewhere;
  const auto& dir = folder.path();
  write_file(dir / "lumvo", "#!/bin/sh\n");
  const std::vector<std::string> leftovers = {".lumvo-update-Ab3xY9", ".lumvo-update-000000",
                                              ".lumvo-update-zzzzzz"};
  for (const auto& name : leftovers) write_file(dir / name, "half a release");
  for (const char* name : {".lumvo-update-abc12", ".lumvo-update-abc1234", ".lumvo-update-ab.123",
                           ".lumvo-update-ab-123", "lumvo-update-abc123", ".lumvo-update-",
                           ".Lumvo-update-abc123", "keep.lumvo-update-abc123"})
    write_file(dir / name, "not ours");
  // A link named like a leftover: neither it nor what it points to goes.
  write_file(elsewhere.path() / "precious", "data");
  std::filesystem::create_symlink(elsewhere.path() / "precious", dir / ".lumvo-update-LnkAbc");
  std::filesystem::create_directory(dir / ".lumvo-update-DirAbc");
  ASSERT_EQ(::mkfifo((dir / ".lumvo-update-FifAbc").c_str(), 0600), 0);
  // Only beside the executable, not below it.
  std::filesystem::create_directory(dir / "sub");
  write_file(dir / "sub" / ".lumvo-update-SubAbc", "half a release");
  // One a run is writing now: it holds the lock.
  write_file(dir / ".lumvo-update-LckAbc", "being written");
  int writer = ::open((dir / ".lumvo-update-LckAbc").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);

  auto before = entries(dir);
  EXPECT_EQ(remove_stale_downloads(dir), std::vector<std::string>{});
  ::close(writer);

  std::vector<std::string> expected;
  std::copy_if(before.begin(), before.end(), std::back_inserter(expected), [&](const auto& n) {
    return std::find(leftovers.begin(), leftovers.end(), n) == leftovers.end();
  });
  EXPECT_EQ(entries(dir), expected);
  EXPECT_EQ(read_file(elsewhere.path() / "precious"), "data");
  EXPECT_TRUE(std::filesystem::exists(dir / "sub" / ".lumvo-update-SubAbc"));

  // Once its writer is gone, the locked one is a leftover too.
  EXPECT_EQ(remove_stale_downloads(dir), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(dir / ".lumvo-update-LckAbc"));
}

TEST(StaleDownloads, WhatCannotBeRemovedIsSaid) {
  TempFolder folder;
  const auto missing = folder.path() / "gone";
  EXPECT_EQ(remove_stale_downloads(missing),
            std::vector<std::string>{"cannot look for stale downloads in " + missing.string() +
                                     ": No such file or directory"});

  if (::geteuid() == 0) GTEST_SKIP() << "root may remove files from a read-only folder";
  const auto leftover = folder.path() / ".lumvo-update-Ab3xY9";
  write_file(leftover, "half a release");
  std::filesystem::permissions(folder.path(), std::filesystem::perms(0555));
  EXPECT_EQ(remove_stale_downloads(folder.path()),
            std::vector<std::string>{"cannot remove the stale download " + leftover.string() +
                                     ": Permission denied"});
  EXPECT_TRUE(std::filesystem::exists(leftover));
}

}  // namespace
}  // namespace desktop::plugins::updater
