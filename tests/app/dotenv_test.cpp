#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/dotenv.h"

namespace fs = std::filesystem;

namespace {

class DotenvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("lumvo-dotenv-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "child" / "grandchild");
    for (const char* key : {"LUMVO_T_A", "LUMVO_T_B", "LUMVO_T_C", "LUMVO_T_D"}) ::unsetenv(key);
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }
  static std::string env(const char* key) {
    const char* v = std::getenv(key);
    return v ? v : "<unset>";
  }
  fs::path root_;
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
  write(root_ / ".env", "\xEF\xBB\xBFLUMVO_T_A=1\n# a comment\nthis is not a line\nLUMVO_T_B=2\n");
  app::load_dotenv_file(root_ / ".env");
  EXPECT_EQ(env("LUMVO_T_A"), "1");
  EXPECT_EQ(env("LUMVO_T_B"), "<unset>");
}

TEST_F(DotenvTest, ALineThatIsNotUtf8StopsLoadingLikeAnyBadLine) {
  write(root_ / ".env", "LUMVO_T_A=1\nLUMVO_T_B=caf\xE9\nLUMVO_T_C=3\n");
  app::load_dotenv_file(root_ / ".env");
  EXPECT_EQ(env("LUMVO_T_A"), "1");
  EXPECT_EQ(env("LUMVO_T_B"), "<unset>");
  EXPECT_EQ(env("LUMVO_T_C"), "<unset>");
}

TEST_F(DotenvTest, ValueForms) {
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
  app::load_dotenv_file(root_ / "dir-named-env" / ".env");
  EXPECT_EQ(env("LUMVO_T_A"), "<unset>");
}

}  // namespace
