#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace platform {
namespace {

class ProcessLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("lumvo-lock-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// Each lock is its own open file, so a second take within this process meets
// the first as another program's would.
TEST_F(ProcessLockTest, TheSecondTakerFindsItHeldAndAnUnopenableFileCannotTell) {
  const auto file = dir_ / ".lock";
  EXPECT_EQ(lock_for_process_life(file), ProcessLock::Held);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(lock_for_process_life(file), ProcessLock::HeldByAnother);
  EXPECT_EQ(lock_for_process_life(dir_ / "missing" / ".lock"), ProcessLock::Unknown);
  EXPECT_EQ(lock_for_process_life(dir_ / "other.lock"), ProcessLock::Held);
}

}  // namespace
}  // namespace platform
