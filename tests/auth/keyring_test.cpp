// The Secret Service backend against a real keyring (run under
// scripts/test-env.sh, which starts a session bus and an unlocked keyring).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "auth/credentials.h"
#include "platform/credential_store.h"
#include "platform/linux/backends.h"

// The current environment is passed to the spawned secret-tool, so it sees the same session bus
// variables as the test.
extern char** environ;

namespace {

// The tests share the keyring's fixed entries, and ctest may run them in
// parallel processes: each holds this lock while it runs.
class KeyringLock {
 public:
  // Takes an exclusive flock on a file in XDG_RUNTIME_DIR, or in /tmp when that is unset or empty,
  // and blocks until other test processes release it. O_CLOEXEC keeps the spawned secret-tool from
  // inheriting the descriptor and holding the lock after this test. If the file cannot be opened,
  // the test runs without the lock.
  KeyringLock() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/lumvo-keyring-test.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~KeyringLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  // Copying is deleted, so only one object owns and closes the descriptor.
  KeyringLock(const KeyringLock&) = delete;
  KeyringLock& operator=(const KeyringLock&) = delete;

 private:
  int fd_ = -1;
};

class Keyring : public ::testing::Test {
 protected:
  // Tests are skipped without a session bus. The lock is taken before any entry is touched and
  // stays held until the fixture is destroyed, after TearDown. Entries left by an earlier run are
  // removed first, and failures there are ignored.
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "no session bus (run under scripts/test-env.sh)";
    lock = std::make_unique<KeyringLock>();
    store = platform::system_credential_store();
    // Each test starts without our entries.
    (void)auth::clear_session(*store);
    (void)auth::delete_api_key(*store);
  }
  // store is still null when SetUp skipped before creating it, hence the check.
  void TearDown() override {
    if (store) {
      (void)auth::clear_session(*store);
      (void)auth::delete_api_key(*store);
    }
  }
  std::unique_ptr<KeyringLock> lock;
  std::shared_ptr<platform::CredentialStore> store;
};

// Stores raw bytes under a target as another program would, with secret-tool.
bool store_with_secret_tool(const std::string& target, const std::string& bytes) {
  // The pipe's read end becomes the child's standard input, and the child closes its copy of the
  // write end. Once the parent closes its own write end, the child sees the end of input and
  // stores exactly the bytes written.
  int input[2];
  if (pipe(input) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addclose(&actions, input[1]);
  std::string t = target;
  // posix_spawnp takes mutable strings, so the literals live in local char arrays and the target
  // is passed through a copy's data().
  char prog[] = "secret-tool", store_arg[] = "store", label_flag[] = "--label", label[] = "other",
       key[] = "target";
  char* argv[] = {prog, store_arg, label_flag, label, key, t.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, prog, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the read end right after spawning. If the spawn fails, it also closes the
  // write end and returns false, which the callers turn into a skip.
  close(input[0]);
  if (rc != 0) {
    close(input[1]);
    return false;
  }
  (void)!write(input[1], bytes.data(), bytes.size());
  close(input[1]);
  // Success requires that secret-tool exits normally with status 0.
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A second save replaces the item rather than adding one, and clearing twice succeeds.
TEST_F(Keyring, SessionRoundTripKeepsEveryCharacter) {
  const std::string token = "tok\xC3\xA9n \xF0\x9F\x94\x91 \"q\" \\ end";
  ASSERT_TRUE(auth::save_session(*store, token));
  EXPECT_EQ(auth::load_session(*store), token);
  // Writing again replaces the item.
  ASSERT_TRUE(auth::save_session(*store, "second"));
  EXPECT_EQ(auth::load_session(*store), "second");
  EXPECT_TRUE(auth::clear_session(*store));
  EXPECT_EQ(auth::load_session(*store), std::nullopt);
  EXPECT_TRUE(auth::clear_session(*store));
}

TEST_F(Keyring, MissingEntryAndDoubleDelete) {
  auto entry = auth::CredentialEntry::open(*store, auth::kProviderKeyEntry);
  ASSERT_TRUE(entry);
  auto read = entry->read();
  ASSERT_FALSE(read);
  EXPECT_EQ(auth::credential_error_text(read.error()), "No matching entry found in secure storage");
  EXPECT_TRUE(auth::delete_api_key(*store));
  EXPECT_TRUE(auth::delete_api_key(*store));
}

TEST_F(Keyring, ProviderKeyCommands) {
  EXPECT_FALSE(auth::has_api_key(*store));
  ASSERT_TRUE(auth::set_api_key(*store, ""));
  EXPECT_TRUE(auth::has_api_key(*store));
  ASSERT_TRUE(auth::delete_api_key(*store));
  EXPECT_FALSE(auth::has_api_key(*store));
}

// The real keyring enforces the same 1280-unit limit as the fake and keeps the old secret on
// refusal.
TEST_F(Keyring, TooLongSecretLeavesTheOldOne) {
  ASSERT_TRUE(auth::save_session(*store, "old"));
  auto saved = auth::save_session(*store, std::string(1281, 'x'));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(auth::load_session(*store), "old");
  EXPECT_TRUE(auth::save_session(*store, std::string(1280, 'x')));
}

// secret-tool stores bytes that are not UTF-8. A raw read reports the BadEncoding text,
// load_session turns it into no session, and clear_session still removes the item.
TEST_F(Keyring, EntryOfAnotherProgramWithBadBytes) {
  const std::string target = "lumvo_session.com.brovaneth.tovenpanel";
  if (!store_with_secret_tool(target, "abc\xFF\xFE")) GTEST_SKIP() << "secret-tool is not usable";
  auto read = store->read(target);
  ASSERT_FALSE(read);
  EXPECT_EQ(auth::credential_error_text(read.error()), "Data is not UTF-8 encoded");
  EXPECT_EQ(auth::load_session(*store), std::nullopt);
  EXPECT_TRUE(auth::clear_session(*store));
}

// The item is found by its target attribute alone, even though another program stored it under its
// own label.
TEST_F(Keyring, EntryOfAnotherProgramIsFoundByTarget) {
  const std::string target = "openrouter.com.brovaneth.tovenpanel";
  if (!store_with_secret_tool(target, "sk-from-elsewhere"))
    GTEST_SKIP() << "secret-tool is not usable";
  EXPECT_TRUE(auth::has_api_key(*store));
  EXPECT_EQ(store->read(target), "sk-from-elsewhere");
}

}  // namespace
