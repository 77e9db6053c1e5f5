// The page crypto the history installs in SQLCipher: the very output of
// SQLCipher's own provider, files that either one reads, and the engine's
// checks (wrong key, altered page) as strict as before.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "child_output.h"
#include "db/cipher_provider.h"
#include "db_test_support.h"

// Declares SQLCipher's own OpenSSL provider setup with C linkage, so the fixture can fill a second
// provider table and compare it with ours call for call.
extern "C" int sqlcipher_openssl_setup(db::SqlcipherProvider* provider);

namespace db {
namespace {

using testing::exited_ok;
using testing::TempFolder;
namespace fs = std::filesystem;

const std::string kKey = "3f1e5a7c9b2d4f6081a3c5e7092b4d6f8a1c3e5079b2d4f6a8c1e3507092b4d6";
const std::string kOtherKey = "c0ffee00112233445566778899aabbccddeeff00112233445566778899aabbcc";
constexpr int kPageSize = 4096;
constexpr int kReserve = 80;  // IV (16) and HMAC-SHA512 (64) at the end of each page

// Every seventh row spills onto overflow pages. The helper writes the same.
std::string row_body(int n) {
  // Every multiple of 7 gets 9000 bytes, more than one 4096-byte page, so it spills onto overflow
  // pages; other rows get 300 + n bytes. The letter cycles with n % 26: n = 7 gives 9000 'h', n =
  // 3 gives 303 'd'.
  return std::string(static_cast<size_t>(n % 7 == 0 ? 9000 : 300 + n),
                     static_cast<char>('a' + n % 26));
}

// One "n:body" line per number, in the order given, which is the text read_rows and the helper
// print; an empty vector gives "".
std::string expected_rows(const std::vector<int>& numbers) {
  std::string rows;
  for (int n : numbers) rows += std::to_string(n) + ":" + row_body(n) + "\n";
  return rows;
}

// The numbers 1 to last in ascending order; a last below 1 gives an empty vector.
std::vector<int> one_to(int last) {
  std::vector<int> numbers;
  for (int n = 1; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

// Runs SQLCipher with its own provider in a process of its own.
testing::ChildRun run_stock_engine(std::vector<std::string> args) {
  // The helper's path goes first, as the program to run; the rest are its command, file, key and,
  // for "write", a row count. The tests expect its output to begin with the provider's name on a
  // line of its own.
  args.insert(args.begin(), LUMVO_DB_STOCK_CIPHER_HELPER);
  return testing::run_child(std::move(args));
}

// On an open failure this records a nonfatal failure and returns a default Connection. The key
// batch runs before any other statement, so the engine reads the first page with that key.
Connection keyed(const fs::path& file, const std::string& key) {
  auto connection = open_connection(file);
  EXPECT_TRUE(connection) << connection.error();
  if (!connection) return {};
  EXPECT_TRUE(run_batch(*connection, key_batch(key)));
  return std::move(*connection);
}

base::Status write_rows(Connection& connection, const std::vector<int>& numbers) {
  // The table is created only when missing, so repeated calls append rows. BEGIN IMMEDIATE takes
  // the write lock at the start, so the inserts of one call commit together. With no numbers, the
  // call only sets WAL mode, creates the table and commits.
  if (auto begun = run_batch(connection,
                             "PRAGMA journal_mode = WAL;"
                             "CREATE TABLE IF NOT EXISTS t (n INTEGER PRIMARY KEY, body TEXT);"
                             "BEGIN IMMEDIATE;");
      !begun) {
    return begun;
  }
  for (int n : numbers) {
    // A fresh statement is prepared for each row.
    auto insert = Statement::prepare(connection, "INSERT INTO t (n, body) VALUES (?1, ?2)");
    if (!insert) return base::fail(insert.error());
    base::Status ran = insert->bind(1, int64_t{n});
    if (ran) ran = insert->bind(2, row_body(n));
    if (ran) ran = insert->run();
    // After any failed bind or step, the transaction is rolled back so the connection is not left
    // inside it. The rollback's own result is dropped, and the first error is returned.
    if (!ran) {
      (void)run_batch(connection, "ROLLBACK;");
      return ran;
    }
  }
  return run_batch(connection, "COMMIT;");
}

// `where` is pasted into the SQL unescaped; the empty default reads the whole table. ORDER BY n
// makes the text match expected_rows of ascending numbers.
base::Result<std::string> read_rows(Connection& connection, std::string_view where = "") {
  auto select =
      Statement::prepare(connection, fmt::format("SELECT n, body FROM t {} ORDER BY n", where));
  if (!select) return base::fail(select.error());
  std::string rows;
  for (;;) {
    auto row = select->step();
    if (!row) return base::fail(row.error());
    // A step that yields no row ends the read; an empty table gives "".
    if (!*row) return rows;
    auto n = select->column_int64(0);
    auto body = select->column_text(1);
    // A column that cannot be read as a number or text fails the whole read.
    if (!n || !body) return base::fail("unreadable row");
    rows += std::to_string(*n) + ":" + *body + "\n";
  }
}

std::string provider_of(Connection& connection) {
  auto statement = Statement::prepare(connection, "PRAGMA cipher_provider");
  if (!statement || !statement->step().value_or(false)) return {};
  return statement->column_text(0).value_or("");
}

// ---- The functions themselves, beside SQLCipher's own ----------------------

class ProviderFunctions : public ::testing::Test {
 protected:
  // stock_ is filled by SQLCipher's own setup and ours_ by our table, each with a context of its
  // own. A failed ASSERT here stops the test before its body.
  void SetUp() override {
    sqlcipher_openssl_setup(&stock_);
    ours_ = cipher_provider_table();
    ASSERT_EQ(ours_.ctx_init(&state_), 0);
    ASSERT_NE(state_, nullptr);
    ASSERT_EQ(stock_.ctx_init(&stock_state_), 0);
  }
  void TearDown() override {
    // Both contexts are freed through their addresses; the nullptr state passed in the tests is
    // never freed.
    ours_.ctx_free(&state_);
    stock_.ctx_free(&stock_state_);
  }
  // Distinct bytes per call, so a result kept from an earlier call shows.
  static std::vector<unsigned char> bytes(size_t size, int seed) {
    std::vector<unsigned char> data(size);
    // Bytes wrap modulo 256. Seed 1 gives 31, 38, 45, ... Because 31 is odd, two seeds less than
    // 256 apart differ at every position.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(seed * 31 + i * 7);
    return data;
  }

  SqlcipherProvider stock_{};
  SqlcipherProvider ours_{};
  void* state_ = nullptr;
  void* stock_state_ = nullptr;
  // Two distinct 32-byte keys from seeds 1 and 2, chosen by a case's key index.
  std::vector<unsigned char> keys_[2] = {bytes(32, 1), bytes(32, 2)};
};

TEST_F(ProviderFunctions, HmacIsSqlcipherOwnCallForCall) {
  // A case picks the digest, one of the two keys, the input length, and whether a second 4-byte
  // input follows it.
  struct Case {
    int algorithm;  // 0 SHA-1, 1 SHA-256, 2 SHA-512
    int key;
    int size;
    bool page_number;  // a second input, as for a page's number
  };
  // One context through all of them: a changed key or digest must not be
  // served from the previous call's keyed state.
  const Case cases[] = {{2, 0, 4032, true}, {2, 0, 4032, true}, {2, 1, 4032, true},
                        {2, 0, 4032, true}, {1, 0, 4032, true}, {0, 0, 100, false},
                        {2, 0, 0, true},    {2, 1, 16, false},  {2, 1, 4032, true}};
  // seed counts the cases, so each case gets new inputs and the trace shows its number starting at
  // 1.
  int seed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << seed);
    // Never empty: SQLCipher's own code refuses a null input, even of no bytes.
    auto in = bytes(static_cast<size_t>(std::max(c.size, 1)), ++seed);
    auto page_number = bytes(4, seed + 100);
    // Without a page number the second input is null, though its length stays 4.
    unsigned char* in2 = c.page_number ? page_number.data() : nullptr;
    // The digest length comes from the stock provider. The 64-byte buffers fit the largest, and
    // only the first `size` bytes are compared.
    const int size = stock_.get_hmac_sz(nullptr, c.algorithm);
    ASSERT_GT(size, 0);
    std::vector<unsigned char> expected(64), kept(64), fresh(64);
    auto& key = keys_[c.key];
    ASSERT_EQ(stock_.hmac(stock_state_, c.algorithm, key.data(), 32, in.data(), c.size, in2, 4,
                          expected.data()),
              0);
    ASSERT_EQ(
        ours_.hmac(state_, c.algorithm, key.data(), 32, in.data(), c.size, in2, 4, kept.data()), 0);
    // A codec whose state could not be allocated computes the same.
    ASSERT_EQ(
        ours_.hmac(nullptr, c.algorithm, key.data(), 32, in.data(), c.size, in2, 4, fresh.data()),
        0);
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + size, kept.begin()));
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + size, fresh.begin()));
  }
}

TEST_F(ProviderFunctions, CipherIsSqlcipherOwnCallForCall) {
  struct Case {
    int mode;  // 1 encrypt, 0 decrypt
    int key;
    int size;
  };
  // Encrypt and decrypt and the two keys alternate, so a kept key or direction would show. Every
  // size is a whole number of 16-byte blocks: 4016 is a 4096-byte page less the 80-byte reserve,
  // 16 is one block, and 4000 is 250 blocks.
  const Case cases[] = {{1, 0, 4016}, {1, 0, 4016}, {0, 0, 4016}, {1, 1, 4016}, {0, 1, 4016},
                        {0, 0, 4016}, {1, 0, 16},   {0, 1, 4000}, {1, 1, 4016}};
  int seed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << seed);
    // For decryption the input is arbitrary bytes; both providers must still give the same output.
    auto in = bytes(static_cast<size_t>(c.size), ++seed);
    auto iv = bytes(16, seed + 50);
    auto& key = keys_[c.key];
    std::vector<unsigned char> expected(in.size()), kept(in.size()), fresh(in.size());
    ASSERT_EQ(stock_.cipher(stock_state_, c.mode, key.data(), 32, iv.data(), in.data(), c.size,
                            expected.data()),
              0);
    ASSERT_EQ(
        ours_.cipher(state_, c.mode, key.data(), 32, iv.data(), in.data(), c.size, kept.data()), 0);
    ASSERT_EQ(
        ours_.cipher(nullptr, c.mode, key.data(), 32, iv.data(), in.data(), c.size, fresh.data()),
        0);
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(fresh, expected);
    // And back: the other direction restores the input.
    std::vector<unsigned char> back(in.size());
    // 1 - c.mode flips the direction: 1 becomes 0 and 0 becomes 1.
    ASSERT_EQ(ours_.cipher(state_, 1 - c.mode, key.data(), 32, iv.data(), kept.data(), c.size,
                           back.data()),
              0);
    EXPECT_EQ(back, in);
  }
}

// Each case makes a call that both providers must refuse with a nonzero result, then runs a normal
// decryption that must still match the stock one.
TEST_F(ProviderFunctions, RefusesWhatSqlcipherOwnRefusesAndRecovers) {
  auto in = bytes(4016, 9);
  auto iv = bytes(16, 10);
  std::vector<unsigned char> out(4096), expected(4096);
  auto& key = keys_[0];
  struct Case {
    const char* what;
    // A std::function lets each case run against either provider and its state, with the shared
    // buffers captured by reference.
    std::function<int(SqlcipherProvider&, void*)> call;
  };
  const Case cases[] = {
      {"unknown digest",
       [&](SqlcipherProvider& p, void* s) {
         // Digest 7 is outside 0 to 2.
         return p.hmac(s, 7, key.data(), 32, in.data(), 4016, nullptr, 0, out.data());
       }},
      {"no input",
       [&](SqlcipherProvider& p, void* s) {
         // A null input with a nonzero length.
         return p.hmac(s, 2, key.data(), 32, nullptr, 4016, nullptr, 0, out.data());
       }},
      {"not whole blocks",
       [&](SqlcipherProvider& p, void* s) {
         // 4015 bytes is not a whole number of 16-byte blocks.
         return p.cipher(s, 0, key.data(), 32, iv.data(), in.data(), 4015, out.data());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(c.call(stock_, stock_state_), 0);
    EXPECT_NE(c.call(ours_, state_), 0);
    // The failure leaves nothing behind that changes the next page.
    ASSERT_EQ(
        stock_.cipher(stock_state_, 0, key.data(), 32, iv.data(), in.data(), 4016, expected.data()),
        0);
    ASSERT_EQ(ours_.cipher(state_, 0, key.data(), 32, iv.data(), in.data(), 4016, out.data()), 0);
    EXPECT_EQ(out, expected);
  }
}

// ---- Files: one provider writes, the other reads ---------------------------

TEST(CipherProviderFiles, EveryKeyedConnectionUsesItEvenAfterTheLastOneClosed) {
  TempFolder folder;
  // Each round's connection closes at the end of the loop body.
  for (int round = 0; round < 2; ++round) {
    // SQLCipher drops a registered provider when its last keyed connection
    // closes; the second round opens after exactly that.
    auto connection = keyed(folder.path() / "a.sqlite", kKey);
    EXPECT_EQ(provider_of(connection), kCipherProviderName) << "round " << round;
  }
  // Installing again, after every keyed connection has closed, still succeeds.
  EXPECT_TRUE(install_cipher_provider());
}

TEST(CipherProviderFiles, SqlcipherOwnProviderReadsWhatOursWrote) {
  TempFolder folder;
  // Kept as a string so that "-wal" can be appended.
  const auto file = (folder.path() / "ours.sqlite").string();
  {
    auto connection = keyed(file, kKey);
    ASSERT_EQ(provider_of(connection), kCipherProviderName);
    // Rows 1 to 40, five of which (7, 14, 21, 28, 35) use overflow pages.
    ASSERT_TRUE(write_rows(connection, one_to(40)));
    // Still open: the rows are frames of the write-ahead log.
    ASSERT_GT(fs::file_size(file + "-wal"), 0u);
    // The child reads while this connection is still open, so it must decrypt log frames our
    // provider wrote; "openssl" is the stock provider's name.
    auto read = run_stock_engine({"read", file, kKey});
    ASSERT_TRUE(exited_ok(read)) << read.status;
    EXPECT_EQ(read.out, "openssl\n" + expected_rows(one_to(40)));
  }
  // Closed: the log is folded into the file by our provider.
  auto read = run_stock_engine({"read", file, kKey});
  ASSERT_TRUE(exited_ok(read)) << read.status;
  EXPECT_EQ(read.out, "openssl\n" + expected_rows(one_to(40)));
}

TEST(CipherProviderFiles, OursReadsWhatSqlcipherOwnProviderWrote) {
  TempFolder folder;
  const auto file = (folder.path() / "stock.sqlite").string();
  // The helper writes rows 1 to 40 with SQLCipher's own provider.
  ASSERT_TRUE(exited_ok(run_stock_engine({"write", file, kKey, "40"})));
  {
    auto connection = keyed(file, kKey);
    ASSERT_EQ(provider_of(connection), kCipherProviderName);
    EXPECT_EQ(read_rows(connection).value_or("unreadable"), expected_rows(one_to(40)));
    std::vector<int> more;
    // Rows 41 to 60 are added by our provider on top of the stock provider's pages.
    for (int n = 41; n <= 60; ++n) more.push_back(n);
    ASSERT_TRUE(write_rows(connection, more));
  }
  // A file written by both reads whole with either.
  auto read = run_stock_engine({"read", file, kKey});
  ASSERT_TRUE(exited_ok(read)) << read.status;
  EXPECT_EQ(read.out, "openssl\n" + expected_rows(one_to(60)));
}

struct Damage {
  const char* what;
  long offset;  // byte flipped in the closed file; -1: none
  // A pointer, so each parameter refers to one of the file-scope keys.
  const std::string* key;
};

// gtest prints a parameter by its name instead of its bytes.
void PrintTo(const Damage& damage, std::ostream* out) {
  *out << damage.what;
}

class DamagedFile : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedFile, IsAnErrorWithEitherProviderNeverOtherRows) {
  const Damage& damage = GetParam();
  TempFolder folder;
  const auto file = (folder.path() / "h.sqlite").string();
  {
    auto connection = keyed(file, kKey);
    ASSERT_TRUE(write_rows(connection, one_to(60)));
  }
  // Over eight pages, so every damage offset, the largest being just under 7 * 4096, lies inside
  // the file.
  ASSERT_GT(fs::file_size(file), static_cast<uintmax_t>(8 * kPageSize));
  if (damage.offset >= 0) {
    // in | out opens the existing file without truncating it; the XOR with 0x01 changes exactly
    // one bit.
    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekg(damage.offset);
    const char original = static_cast<char>(bytes.get());
    bytes.seekp(damage.offset);
    bytes.put(static_cast<char>(original ^ 0x01));
    ASSERT_TRUE(bytes.good());
  }
  // Every page is read: the rows fill the table's leaves and overflow pages.
  auto connection = keyed(file, *damage.key);
  auto rows = read_rows(connection);
  // The row count printed on failure shows how much was read despite the damage.
  EXPECT_FALSE(rows) << "read " << rows.value_or("").size() << " bytes of rows";
  // The stock provider in its own process must refuse the same file.
  EXPECT_FALSE(exited_ok(run_stock_engine({"read", file, *damage.key})));
}

// 100 lies inside page 1, and 5 * 4096 + 1000 = 21480 lies in the content of page 6. 6 * 4096 - 80
// + 3 = 24499 is three bytes into the reserve of page 6, inside its 16-byte IV. 7 * 4096 - 10 =
// 28662 is in the last ten bytes of page 7, inside its HMAC. wrong_key flips nothing. Each name
// becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(PageOrKey, DamagedFile,
                         ::testing::Values(Damage{"first_page", 100, &kKey},
                                           Damage{"page_content", 5 * kPageSize + 1000, &kKey},
                                           Damage{"page_iv", 6 * kPageSize - kReserve + 3, &kKey},
                                           Damage{"page_hmac", 7 * kPageSize - 10, &kKey},
                                           Damage{"wrong_key", -1, &kOtherKey}),
                         [](const auto& info) { return std::string(info.param.what); });

// The same write with no damage must read whole, so the failures in DamagedFile come from the
// flipped bit or the key alone.
TEST(CipherProviderFiles, UndamagedControlReadsWhole) {
  TempFolder folder;
  const auto file = (folder.path() / "h.sqlite").string();
  {
    auto connection = keyed(file, kKey);
    ASSERT_TRUE(write_rows(connection, one_to(60)));
  }
  auto connection = keyed(file, kKey);
  EXPECT_EQ(read_rows(connection).value_or("unreadable"), expected_rows(one_to(60)));
}

// ---- Many connections at once ----------------------------------------------

TEST(CipherProviderThreads, ConcurrentConnectionsWithTwoKeysEachKeepTheirRows) {
  TempFolder folder;
  const fs::path files[2] = {folder.path() / "a.sqlite", folder.path() / "b.sqlite"};
  const std::string* keys[2] = {&kKey, &kOtherKey};
  for (int f = 0; f < 2; ++f) {
    auto connection = keyed(files[f], *keys[f]);
    // With no rows, this only creates the table in WAL mode before the threads start.
    ASSERT_TRUE(write_rows(connection, {}));
  }
  constexpr int kThreads = 6;
  constexpr int kRowsEach = 25;
  std::mutex failures_lock;
  std::vector<std::string> failures;
  // Each failure is recorded under the mutex. Because note returns void, `return note(...)` ends a
  // thread at its first failure.
  auto note = [&](std::string failure) {
    std::lock_guard lock(failures_lock);
    failures.push_back(std::move(failure));
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied into each thread; thread t uses file t % 2, so threads 0, 2 and 4 share a.sqlite
    // and threads 1, 3 and 5 share b.sqlite.
    threads.emplace_back([&, t] {
      auto connection = open_connection(files[t % 2]);
      if (!connection || !run_batch(*connection, key_batch(*keys[t % 2]))) {
        return note("open failed");
      }
      std::vector<int> mine;
      for (int r = 0; r < kRowsEach; ++r) {
        // n = (t + 1) * 1000 + r: thread 2, row 3 gives 3003. Since r stays below 25, no two
        // threads' ranges overlap.
        const int n = (t + 1) * 1000 + r;
        mine.push_back(n);
        if (auto written = write_rows(*connection, {n}); !written) {
          return note("write: " + written.error());
        }
        // Read back through a cache that other connections keep changing.
        auto rows = read_rows(*connection, fmt::format("WHERE n / 1000 = {}", t + 1));
        if (!rows || *rows != expected_rows(mine)) {
          return note(fmt::format("thread {} read {}", t, rows ? "other rows" : rows.error()));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The first failure is streamed only when the expectation fails.
  EXPECT_TRUE(failures.empty()) << failures.front();

  for (int f = 0; f < 2; ++f) {
    std::vector<int> all;
    // The threads of file f are f, f + 2 and f + 4.
    for (int t = f; t < kThreads; t += 2) {
      for (int r = 0; r < kRowsEach; ++r) all.push_back((t + 1) * 1000 + r);
    }
    // Sorted so they match the rows printed in ascending n.
    std::sort(all.begin(), all.end());
    auto read = run_stock_engine({"read", files[f].string(), *keys[f]});
    ASSERT_TRUE(exited_ok(read)) << read.status;
    EXPECT_EQ(read.out, "openssl\n" + expected_rows(all));
  }
}

}  // namespace
}  // namespace db
