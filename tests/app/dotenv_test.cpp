/*
 * Tests find_dotenv, which walks from a folder upwards to the nearest regular file named .env, and
 * load_dotenv_file, which sets process environment variables from such a file line by line, keeps
 * values already set as valid text and stops at the first line it rejects. All tests share the
 * process environment, so SetUp clears the test keys first, and looping tests clear them again for
 * each case. Files are written byte for byte into a temporary folder, and one test spawns a
 * program to check that the resulting environment can still be passed on.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <spawn.h>
#include <sys/wait.h>

#include "app/dotenv.h"
#include "support/temp_folder.h"

// The process environment, handed to posix_spawn so the child gets exactly what load_dotenv_file
// left.
extern char** environ;

namespace fs = std::filesystem;

namespace {

class DotenvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "child" / "grandchild");
    for (const char* key : {"LUMVO_T_A", "LUMVO_T_B", "LUMVO_T_C", "LUMVO_T_D"}) ::unsetenv(key);
  }
  void write(const fs::path& file, const std::string& text) {
    // Binary mode writes the bytes unchanged, with no line-end translation.
    std::ofstream(file, std::ios::binary) << text;
  }
  static std::string env(const char* key) {
    const char* v = std::getenv(key);
    // "<unset>" tells a missing variable apart from an empty one.
    return v ? v : "<unset>";
  }
  test_support::TempFolder folder_{"dotenv"};
  const fs::path root_ = folder_.path();
};

TEST_F(DotenvTest, FindsTheNearestFileUpwards) {
  write(root_ / ".env", "LUMVO_T_A=parent\n");
  EXPECT_EQ(app::find_dotenv(root_ / "child" / "grandchild"), root_ / ".env");
  write(root_ / "child" / ".env", "LUMVO_T_A=child\n");
  EXPECT_EQ(app::find_dotenv(root_ / "child" / "grandchild"), root_ / "child" / ".env");
}

TEST_F(DotenvTest, AFolderNamedLikeTheFileIsPassedOver) {
  // A virtual environment folder called ".env" is common in a project folder.
  write(root_ / ".env", "LUMVO_T_A=parent\n");
  fs::create_directories(root_ / "child" / ".env");
  // The directory named .env next to the start folder is passed over, and the search goes on to
  // the parent's file.
  EXPECT_EQ(app::find_dotenv(root_ / "child"), root_ / ".env");
}

TEST_F(DotenvTest, TheEnvironmentWinsOverTheFile) {
  ::setenv("LUMVO_T_A", "from-environment", 1);
  write(root_ / ".env", "LUMVO_T_A=from-file\nLUMVO_T_B=from-file\n");
  app::load_dotenv_file(root_ / ".env");
  EXPECT_EQ(env("LUMVO_T_A"), "from-environment");
  EXPECT_EQ(env("LUMVO_T_B"), "from-file");
}

TEST_F(DotenvTest, ABadLineStopsLoadingAndKeepsTheLinesBefore) {
  // The first line starts with three extra bytes before its key and still loads, the comment line
  // is passed over, and the third line halts loading, so B stays unset.
  write(root_ / ".env", "\xEF\xBB\xBFLUMVO_T_A=1\n# a comment\nthis is not a line\nLUMVO_T_B=2\n");
  app::load_dotenv_file(root_ / ".env");
  EXPECT_EQ(env("LUMVO_T_A"), "1");
  EXPECT_EQ(env("LUMVO_T_B"), "<unset>");
}

// Over-long forms and surrogates have the shape of UTF-8 but are not text.
constexpr const char* kNotUtf8[] = {"caf\xE9", "\xC0\xAF", "\xED\xA0\x80"};

TEST_F(DotenvTest, ALineThatIsNotUtf8StopsLoadingLikeAnyBadLine) {
  for (const char* value : kNotUtf8) {
    for (const char* key : {"LUMVO_T_A", "LUMVO_T_B", "LUMVO_T_C"}) ::unsetenv(key);
    write(root_ / ".env", std::string("LUMVO_T_A=1\nLUMVO_T_B=") + value + "\nLUMVO_T_C=3\n");
    app::load_dotenv_file(root_ / ".env");
    EXPECT_EQ(env("LUMVO_T_A"), "1") << value;
    EXPECT_EQ(env("LUMVO_T_B"), "<unset>") << value;
    EXPECT_EQ(env("LUMVO_T_C"), "<unset>") << value;
  }
}

TEST_F(DotenvTest, AnEnvironmentValueThatIsNotTextGivesWayToTheFile) {
  for (const char* value : kNotUtf8) {
    ::setenv("LUMVO_T_A", value, 1);
    write(root_ / ".env", "LUMVO_T_A=from-file\n");
    app::load_dotenv_file(root_ / ".env");
    EXPECT_EQ(env("LUMVO_T_A"), "from-file") << value;
  }
}

// Every program the process starts (the web engine's helpers among them)
// inherits the environment, and the kernel refuses one whose single
// "KEY=VALUE" string with its NUL is over 128 KiB: such a line is a bad line.
TEST_F(DotenvTest, AVariableTooLongToPassOnStopsLoadingLikeAnyBadLine) {
  // 128 KiB is 131072 bytes; with the 10-byte key and equals sign and the NUL, a 131061-byte value
  // makes the string exactly 131072, the longest that loads.
  const size_t longest = 128 * 1024 - std::string("LUMVO_T_B=").size() - 1;
  const struct {
    size_t length;
    bool loaded;
  } cases[] = {{longest, true}, {longest + 1, false}, {10 * 1024 * 1024, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    for (const char* key : {"LUMVO_T_A", "LUMVO_T_B", "LUMVO_T_C"}) ::unsetenv(key);
    write(root_ / ".env",
          "LUMVO_T_A=1\nLUMVO_T_B=\"" + std::string(c.length, 'x') + "\"\nLUMVO_T_C=3\n");
    app::load_dotenv_file(root_ / ".env");
    EXPECT_EQ(env("LUMVO_T_A"), "1");
    const char* value = std::getenv("LUMVO_T_B");  // too long to print
    EXPECT_EQ(value ? std::strlen(value) : 0, c.loaded ? c.length : 0);
    EXPECT_EQ(env("LUMVO_T_C"), c.loaded ? "3" : "<unset>");

    pid_t child = 0;
    char true_path[] = "/bin/true";
    char* argv[] = {true_path, nullptr};
    // Spawning /bin/true with the current environment fails if any variable is too big, so success
    // shows that no rejected line left one behind.
    ASSERT_EQ(::posix_spawn(&child, true_path, nullptr, nullptr, argv, environ), 0)
        << "a program can no longer be started with this environment";
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ::unsetenv("LUMVO_T_B");
}

TEST_F(DotenvTest, ValueForms) {
  // export and the spaces around = are dropped, an unquoted value ends at # and loses its trailing
  // spaces, single quotes keep # as text, double quotes turn \n into a line feed, and // inside an
  // unquoted value starts no comment.
  write(root_ / ".env",
        "export LUMVO_T_A = plain value # comment\n"
        "LUMVO_T_B='single # kept'\n"
        "LUMVO_T_C=\"line\\nbreak\"\n"
        "LUMVO_T_D=https://example.test/path/  \n");
  app::load_dotenv_file(root_ / ".env");
  EXPECT_EQ(env("LUMVO_T_A"), "plain value");
  EXPECT_EQ(env("LUMVO_T_B"), "single # kept");
  EXPECT_EQ(env("LUMVO_T_C"), "line\nbreak");
  EXPECT_EQ(env("LUMVO_T_D"), "https://example.test/path/");
}

TEST_F(DotenvTest, AMissingOrUnreadableFileIsIgnored) {
  app::load_dotenv_file(root_ / "nothing-here");
  fs::create_directories(root_ / "dir-named-env" / ".env");
  // A directory named .env cannot be read as a file and, like a missing file, sets nothing and
  // raises nothing.
  app::load_dotenv_file(root_ / "dir-named-env" / ".env");
  EXPECT_EQ(env("LUMVO_T_A"), "<unset>");
}

}  // namespace
