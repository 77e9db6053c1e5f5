/*
 * Creates a uniquely named folder under the system temporary directory when built and deletes it,
 * contents included, when destroyed. Copying is disabled, so two objects never remove the same
 * folder.
 */
#pragma once
// A fresh folder per test, removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace desktop::plugins::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "lumvo-plugins-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern itself becomes the folder's path. On
    // failure the test is marked failed, but construction still finishes.
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // Owner rwx is added back first so remove_all can enter a folder whose permissions a test
    // removed. The error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace desktop::plugins::testing
