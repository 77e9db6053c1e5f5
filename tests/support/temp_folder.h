#pragma once
// A fresh folder of the user's own under the system's temporary folder,
// removed with everything in it when the owner goes out of scope.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace test_support {

class TempFolder {
 public:
  // `name_part` shows in the folder's name, so a folder left by a killed run
  // says which tests made it.
  explicit TempFolder(std::string_view name_part = "test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("lumvo-" + std::string(name_part) + "-XXXXXX"))
            .string();
    // Thrown rather than reported: a test must never go on with an empty
    // path, which would put its files in the working folder.
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
  }
  ~TempFolder() {
    // A test may have taken the owner's rights away to make writes fail.
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
