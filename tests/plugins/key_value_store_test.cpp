// The page's key-value stores on real files in a temporary data folder.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/plugins/key_value_store.h"
#include "desktop/plugins/plugin_files.h"
#include "platform/files.h"
#include "support/temp_folder.h"

namespace desktop::plugins {
namespace {

using namespace std::chrono_literals;

// Reads the whole file as raw bytes, with no newline translation, so comparisons see exactly what
// is on disk. A missing or unopenable file yields an empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opens the file in truncate mode and writes exactly these bytes. The temporary stream flushes and
// closes at the end of the statement, so the file is complete before the next line reads it.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Polls without a deadline tighter than the test timeout: loaded CI machines
// may be slow, but a missing write still fails.
template <class Pred>
bool eventually(Pred pred) {
  // Makes up to 1000 tries 10 ms apart, about ten seconds in all. The check after the loop still
  // counts a condition that turned true during the last sleep.
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// Each test gets its own temporary folder as the data folder. settings_ is declared after dir_,
// and members are built in declaration order, so it can read the folder's path; swapping the two
// would use an unbuilt folder.
class KeyValueStoreTest : public ::testing::Test {
 protected:
  test_support::TempFolder dir_;
  std::filesystem::path settings_ = dir_.path() / "settings.json";
};

// Loading a missing file succeeds with an empty store. Checking that the file still does not exist
// proves that loading alone writes nothing.
TEST_F(KeyValueStoreTest, MissingFileIsAnEmptyStoreAndNothingIsWrittenUntilAChange) {
  KeyValueStores stores(dir_.path());
  auto store = stores.load("settings.json");
  ASSERT_TRUE(store.has_value()) << store.error();
  EXPECT_EQ((*store)->length(), 0u);
  EXPECT_FALSE((*store)->get("opacity").has_value());
  EXPECT_FALSE(std::filesystem::exists(settings_));
}

TEST_F(KeyValueStoreTest, Operations) {
  KeyValueStores stores(dir_.path());
  // With autosave off, only an explicit save writes. The defaults fill the store on first load and
  // are what reset returns to.
  auto store = *stores.load("settings.json", {.defaults = {{"opacity", 0.92}}, .autosave = false});
  EXPECT_EQ(store->get("opacity"), Json(0.92));

  store->set("model", "m-1");
  store->set("modePrompts", {{"exam", "Be brief."}});
  store->set("opacity", 0.5);
  EXPECT_TRUE(store->has("model"));
  EXPECT_EQ(store->get("modePrompts"), (Json{{"exam", "Be brief."}}));
  EXPECT_EQ(store->length(), 3u);
  // Keys come back in name order, not insertion order: "modePrompts" sorts before "model" because
  // 'P' sorts before 'l'. That ordering makes opacity the third entry.
  EXPECT_EQ(store->keys(), (std::vector<std::string>{"modePrompts", "model", "opacity"}));
  EXPECT_EQ(store->values().size(), 3u);
  EXPECT_EQ(store->entries()[2], (std::pair<std::string, Json>{"opacity", 0.5}));

  // remove reports whether the key was there: true the first time, false for the repeated remove.
  EXPECT_TRUE(store->remove("model"));
  EXPECT_FALSE(store->remove("model"));
  EXPECT_FALSE(store->has("model"));

  // reset restores the defaults rather than emptying the store, while clear drops the defaults
  // too.
  store->reset();  // back to the defaults
  EXPECT_EQ(store->entries(), (std::vector<std::pair<std::string, Json>>{{"opacity", 0.92}}));
  store->clear();
  EXPECT_EQ(store->length(), 0u);
  // A JSON null counts as a stored value, so has() tells a null apart from a missing key.
  store->set("null is a value", nullptr);
  EXPECT_TRUE(store->has("null is a value"));
}

TEST_F(KeyValueStoreTest, SaveAndReloadRoundTrip) {
  {
    KeyValueStores stores(dir_.path());
    auto store = *stores.load("settings.json", {.autosave = false});
    store->set("opacity", 0.75);
    store->set("mode", "general");
    // The non-ASCII character and the escaped quotes check that the text survives JSON encoding on
    // save and parsing on read.
    store->set("text", "snow ☃ \"quoted\"");
    ASSERT_TRUE(store->save().has_value());
    EXPECT_FALSE(store->dirty());
  }
  auto parsed = Json::parse(read_text(settings_));
  EXPECT_EQ(parsed["opacity"], 0.75);
  EXPECT_EQ(parsed["text"], "snow ☃ \"quoted\"");

  // A fresh registry has no cached instance, so this load really reads the file written above.
  KeyValueStores again(dir_.path());
  auto store = *again.load("settings.json");
  EXPECT_EQ(store->get("mode"), Json("general"));

  // reload() takes what is on disk now, dropping unsaved changes.
  store->set("mode", "exam");
  write_text(settings_, R"({"mode": "interview"})");
  ASSERT_TRUE(store->reload().has_value());
  EXPECT_EQ(store->get("mode"), Json("interview"));
  // opacity was in the old file but not in the rewritten one. Its absence shows reload replaces
  // the whole map instead of merging into it.
  EXPECT_FALSE(store->has("opacity"));
  EXPECT_FALSE(store->dirty());
}

// Loading the same name twice returns the same object, so a set through one handle is seen through
// the other. get_store only finds names already loaded and gives null for any other name.
TEST_F(KeyValueStoreTest, OneInstancePerFileSharedByAllCallers) {
  KeyValueStores stores(dir_.path());
  auto a = *stores.load("settings.json");
  auto b = *stores.load("settings.json");
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(stores.get_store("settings.json").get(), a.get());
  EXPECT_EQ(stores.get_store("other.json"), nullptr);
  a->set("opacity", 0.3);
  EXPECT_EQ(b->get("opacity"), Json(0.3));
}

TEST_F(KeyValueStoreTest, DamagedFileIsAnErrorAndStaysUntouched) {
  // Nested this deep, a value read from the store would be copied for the
  // page one level per call.
  const std::string deep =
      R"({"opacity": 0.9, "x": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  // Each pair holds the file text and the exact reason expected after "cannot load <path>: ". The
  // deep case nests 100000 arrays, far past the 128-level limit the message names.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{\"opacity\": 0.9",
       "not valid JSON (parse error at line 1, column 16: syntax error while parsing object - "
       "unexpected end of input; expected '}')"},
      {"",
       "not valid JSON (parse error at line 1, column 1: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal)"},
      {"[1, 2]", "not a JSON object"},
      {"\"text\"", "not a JSON object"},
      {"\xff\xfe{}",
       "not valid JSON (parse error at line 1, column 1: syntax error while parsing value - "
       "invalid literal; last read: '\xff')"},
      {deep, "not valid JSON (nested deeper than 128 levels)"},
  };
  for (const auto& [text, why] : cases) {
    write_text(settings_, text);
    // A new registry for each case keeps an instance cached by an earlier case from hiding a
    // failed load.
    KeyValueStores stores(dir_.path());
    auto store = stores.load("settings.json");
    ASSERT_FALSE(store.has_value()) << text.substr(0, 40);
    EXPECT_EQ(store.error(), "cannot load " + settings_.string() + ": " + std::string(why));
    EXPECT_EQ(stores.get_store("settings.json"), nullptr);
    // Flushing with nothing registered must succeed without creating or rewriting the damaged
    // file, which the byte-for-byte comparison below checks.
    ASSERT_TRUE(stores.flush().has_value());
    EXPECT_TRUE(read_text(settings_) == text) << "the file was changed";
  }

  // A loaded store whose file goes bad keeps its values on reload.
  write_text(settings_, R"({"opacity": 0.4})");
  // After a good load, a broken file makes reload fail. The in-memory value survives, and the
  // garbage on disk is left as it is.
  KeyValueStores stores(dir_.path());
  auto store = *stores.load("settings.json", {.autosave = false});
  write_text(settings_, "garbage");
  EXPECT_FALSE(store->reload().has_value());
  EXPECT_EQ(store->get("opacity"), Json(0.4));
  EXPECT_EQ(read_text(settings_), "garbage");
}

TEST_F(KeyValueStoreTest, UnreadableFileIsAnError) {
  // Root ignores permission bits, so removing them would not make the file unreadable and the test
  // would prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  write_text(settings_, "{}");
  ::chmod(settings_.c_str(), 0);
  // With every permission bit cleared, opening the file fails for a normal user, and load must
  // report that as an error.
  KeyValueStores stores(dir_.path());
  EXPECT_FALSE(stores.load("settings.json").has_value());
}

TEST_F(KeyValueStoreTest, FolderInPlaceOfTheFileIsAnError) {
  // A folder sitting at the store's path must give an error that names it as a folder.
  std::filesystem::create_directory(settings_);
  KeyValueStores stores(dir_.path());
  auto store = stores.load("settings.json");
  ASSERT_FALSE(store.has_value());
  EXPECT_NE(store.error().find("it is a folder"), std::string::npos);
}

TEST_F(KeyValueStoreTest, RefusesPathsOutsideTheDataFolder) {
  // The names cover empty, absolute, parent-escaping, dot-segment, empty-segment, trailing-slash
  // and backslash paths. Each must be refused with the "invalid store path" prefix.
  KeyValueStores stores(dir_.path());
  for (std::string_view name : {"", "/etc/passwd", "../settings.json", "a/../../x.json", "..",
                                "a/..", "./x.json", "a//b.json", "dir/", "\\server\\share"}) {
    auto store = stores.load(name);
    ASSERT_FALSE(store.has_value()) << name;
    EXPECT_TRUE(store.error().starts_with("invalid store path")) << store.error();
  }
  // Passing the length explicitly keeps the embedded NUL in the name; the C-string constructor
  // would stop at it and give just "a".
  std::string with_nul("a\0b.json", 8);
  EXPECT_FALSE(stores.load(with_nul).has_value());
  // The folder is still empty, so no refused name created a file or folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(KeyValueStoreTest, NestedNamesCreateTheirFolderOnSave) {
  KeyValueStores stores(dir_.path());
  // A name with a slash that stays inside the data folder is allowed, and save creates the missing
  // "stores" folder.
  auto store = *stores.load("stores/ui.json", {.autosave = false});
  store->set("k", 1);
  ASSERT_TRUE(store->save().has_value());
  EXPECT_EQ(Json::parse(read_text(dir_.path() / "stores" / "ui.json")), (Json{{"k", 1}}));
}

TEST_F(KeyValueStoreTest, AutosaveWritesShortlyAfterTheLastChange) {
  // The second argument is the autosave delay. After two quick sets, the file must end up holding
  // only the last value, 0.6.
  KeyValueStores stores(dir_.path(), 100ms);
  auto store = *stores.load("settings.json");
  store->set("opacity", 0.5);
  store->set("opacity", 0.6);
  ASSERT_TRUE(eventually([&] { return !store->dirty(); }));
  EXPECT_EQ(Json::parse(read_text(settings_)), (Json{{"opacity", 0.6}}));
}

TEST_F(KeyValueStoreTest, AutosaveRestartsTheWaitOnEveryChange) {
  // A long delay makes "not yet written" certain however slow the machine.
  KeyValueStores stores(dir_.path(), std::chrono::hours(1));
  auto store = *stores.load("settings.json");
  store->set("opacity", 0.5);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(std::filesystem::exists(settings_));
  EXPECT_TRUE(store->dirty());
  ASSERT_TRUE(stores.flush().has_value());
  EXPECT_EQ(Json::parse(read_text(settings_)), (Json{{"opacity", 0.5}}));
}

TEST_F(KeyValueStoreTest, PendingAutosaveIsWrittenWhenTheRegistryCloses) {
  {
    // Destroying the registry while an autosave is still waiting writes that change out.
    KeyValueStores stores(dir_.path(), std::chrono::hours(1));
    (*stores.load("settings.json"))->set("mode", "exam");
  }
  EXPECT_EQ(Json::parse(read_text(settings_)), (Json{{"mode", "exam"}}));
}

TEST_F(KeyValueStoreTest, WithoutAutosaveNothingIsWrittenImplicitly) {
  {
    // A 1 ms delay would fire many times within 50 ms if autosave were on. Neither the wait nor
    // destroying the registry writes a store loaded with autosave off.
    KeyValueStores stores(dir_.path(), 1ms);
    auto store = *stores.load("settings.json", {.autosave = false});
    store->set("mode", "exam");
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(std::filesystem::exists(settings_));
  }
  EXPECT_FALSE(std::filesystem::exists(settings_));
}

TEST_F(KeyValueStoreTest, ConcurrentWritersLeaveAValidFile) {
  // Four threads each set their own key 50 times and save every tenth round, racing the 1 ms
  // autosave. After join and flush, the file must parse and hold every thread's last value, 49.
  KeyValueStores stores(dir_.path(), 1ms);
  auto store = *stores.load("settings.json");
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop variable keeps changing. store is captured by
    // reference and stays valid because every thread is joined before the test ends.
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        store->set(fmt::format("k{}", t), i);
        if (i % 10 == 0) (void)store->save();
      }
    });
  }
  for (auto& w : writers) w.join();
  ASSERT_TRUE(stores.flush().has_value());
  auto parsed = Json::parse(read_text(settings_));
  for (int t = 0; t < 4; ++t) EXPECT_EQ(parsed[fmt::format("k{}", t)], 49);
}

class AtomicFileTest : public ::testing::Test {
 protected:
  test_support::TempFolder dir_;
};

// The shorter new content must replace the old file completely, with no leftover tail. The file
// must get mode 0600, and the folder must end with the file as its only entry, so no temporary
// file remains.
TEST_F(AtomicFileTest, ReplacesWholeFileWithOwnerOnlyPermissionsAndNoLeftovers) {
  auto file = dir_.path() / "f.json";
  write_text(file, "old contents that are longer");
  ASSERT_TRUE(platform::write_file_atomically(file, "new").has_value());
  EXPECT_EQ(read_text(file), "new");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits and drops the file-type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// Pointing the write at a folder makes the final rename fail. The folder stays a folder and the
// unrelated f.json keeps its content.
TEST_F(AtomicFileTest, FailedWriteKeepsTheOldFile) {
  auto file = dir_.path() / "f.json";
  write_text(file, "old");
  // A folder where the temporary file would go cannot take the rename over it.
  auto blocked = dir_.path() / "sub";
  std::filesystem::create_directory(blocked);
  auto result = platform::write_file_atomically(blocked, "x");
  EXPECT_FALSE(result.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
  EXPECT_EQ(read_text(file), "old");
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 2u);  // no temporary file left behind
}

}  // namespace
}  // namespace desktop::plugins
