// The packing tool on odd inputs: what it refuses and how it writes names.

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

extern "C" char** environ;

// Spawns the packing tool with the dist folder and the output path as its two arguments and waits
// for it. It returns the tool's exit code, or -1 if the spawn fails, the wait fails, or the child
// ends without exiting normally. A nonzero result therefore covers both a refusal and a crash.
int run_pack(const fs::path& dist, const fs::path& out) {
  std::string tool = LUMVO_ASSET_PACK, a = dist.string(), b = out.string();
  // posix_spawn takes non-const char pointers, so the arguments are copied into local strings
  // whose buffers outlive the call. The array needs its null terminator.
  char* argv[] = {tool.data(), a.data(), b.data(), nullptr};
  pid_t pid = 0;
  // Passing environ lets the tool inherit the test's own environment.
  if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the whole file in binary mode; a file that cannot be opened yields an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class AssetPackTest : public ::testing::Test {
 protected:
  // Every test starts with an empty dist folder under the temporary root.
  void SetUp() override { fs::create_directories(root_ / "dist"); }
  void write(const fs::path& relative, std::string_view text) {
    fs::create_directories((root_ / "dist" / relative).parent_path());
    std::ofstream(root_ / "dist" / relative, std::ios::binary) << text;
  }
  // folder_ is declared before root_ because members initialize in declaration order and root_
  // reads folder_.path().
  test_support::TempFolder folder_{"pack"};
  const fs::path root_ = folder_.path();
};

// A dist folder with a script but no index.html is refused, and no output file is left behind. A
// dist path that does not exist is refused as well.
TEST_F(AssetPackTest, RefusesADistWithoutEntryPage) {
  write("assets/app.js", "1");
  EXPECT_NE(run_pack(root_ / "dist", root_ / "out.cpp"), 0);
  EXPECT_FALSE(fs::exists(root_ / "out.cpp"));
  EXPECT_NE(run_pack(root_ / "missing", root_ / "out.cpp"), 0);
}

// The file name a"b?.js must appear with its quote escaped by a backslash and its question mark
// written as the octal escape \077. Scripts ending in .js and in .mjs are both hashed, including
// the one in a subfolder.
TEST_F(AssetPackTest, EscapesNamesAndHashesEveryScript) {
  write("index.html", "<p>");
  write("a\"b?.js", "x");
  write("sub/two.mjs", "y");
  ASSERT_EQ(run_pack(root_ / "dist", root_ / "out.cpp"), 0);
  std::string out = read_text(root_ / "out.cpp");
  EXPECT_NE(out.find(R"("/a\"b\077.js")"), std::string::npos);
  EXPECT_NE(out.find(R"("/sub/two.mjs")"), std::string::npos);
  // SHA-256 of "x" and of "y".
  EXPECT_NE(out.find("'sha256-LXEWQrcmsEQBYnyp+6wy9chTD7GQPMTbAiWHF5IaSIE='"), std::string::npos);
  EXPECT_NE(out.find("'sha256-ofzkNjhU/4iM/0uOeHXWAMJoI5BBKoz3mzfQsRFIsPo='"), std::string::npos);
}

// The output is backdated by an hour, so any rewrite would move its time forward. A rerun on
// identical input must keep the backdated time; after index.html changes, the rerun must write the
// file again.
TEST_F(AssetPackTest, LeavesAnUnchangedOutputAlone) {
  write("index.html", "<p>");
  ASSERT_EQ(run_pack(root_ / "dist", root_ / "out.cpp"), 0);
  auto first = fs::last_write_time(root_ / "out.cpp");
  fs::last_write_time(root_ / "out.cpp", first - std::chrono::hours(1));
  ASSERT_EQ(run_pack(root_ / "dist", root_ / "out.cpp"), 0);
  EXPECT_EQ(fs::last_write_time(root_ / "out.cpp"), first - std::chrono::hours(1));
  write("index.html", "<p>changed");
  ASSERT_EQ(run_pack(root_ / "dist", root_ / "out.cpp"), 0);
  EXPECT_NE(fs::last_write_time(root_ / "out.cpp"), first - std::chrono::hours(1));
}

}  // namespace
