// Times the history commands on a large history (10,000 conversations,
// 200,000 messages): the encrypted database beside a plain one built by the
// same engine without a key, same data, same statements, same run.
//
//   lumvo_bench_db [--quick]    (--quick: a tenth of the data, for smoke runs)
//
// It runs itself as `lumvo_bench_db --cold-search <encrypted|plain> <folder>
// [<key>]` for the first search of a freshly started process.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "child_output.h"
#include "db/history_db.h"
#include "db/key_entry.h"
#include "db/open_database.h"
#include "db/schema.h"
#include "platform/credential_store_fake.h"
#include "support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::string_view kRareWord = "quixotically";

struct Sizes {
  int conversations;
  int messages;
  int big_conversation;  // messages in the one conversation get_messages reads
};

// Inserts the history in one transaction per side; the word lists are
// seeded, so both sides get the very same rows.
void populate(db::HistoryDb& history, const Sizes& sizes) {
  static const char* kWords[] = {"the",    "meeting",  "notes",  "screen", "answer",
                                 "model",  "question", "window", "today",  "project",
                                 "listen", "build",    "plan",   "and"};
  std::mt19937 random(42);
  db::HistoryDb::Access access(history);
  auto& connection = access.connection();
  (void)db::run_batch(connection, "BEGIN");
  const int rest = sizes.messages - sizes.big_conversation;
  int64_t time = 1'700'000'000'000;
  int written = 0;
  for (int c = 1; c <= sizes.conversations; ++c) {
    auto conversation = db::Statement::prepare(
        connection,
        "INSERT INTO conversations (title, created_at, updated_at) VALUES (?1, ?2, ?2)");
    (void)conversation->bind(1, fmt::format("Chat about {} {}", kWords[random() % 14], c));
    (void)conversation->bind(2, time + c);
    (void)conversation->run();
    const int count = c == 1 ? sizes.big_conversation
                             : (rest * (c - 1)) / (sizes.conversations - 1) -
                                   (rest * (c - 2)) / (sizes.conversations - 1);
    for (int m = 0; m < count; ++m, ++written) {
      std::string text;
      for (int w = 0; w < 16; ++w) text += std::string(kWords[random() % 14]) + " ";
      if (written % 50'000 == 7) text += kRareWord;
      auto message = db::Statement::prepare(connection,
                                            "INSERT INTO messages (conversation_id, role, content, "
                                            "created_at) VALUES (?1, ?2, ?3, ?4)");
      (void)message->bind(1, int64_t{c});
      (void)message->bind(2, std::string_view(m % 2 ? "assistant" : "user"));
      (void)message->bind(3, text);
      (void)message->bind(4, time + c);
      (void)message->run();
    }
  }
  (void)db::run_batch(connection, "COMMIT");
}

template <class Fn>
double time_ms(Fn&& fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Case {
  const char* name;
  int repetitions;
  std::function<bool(db::HistoryDb&)> run;
};

// Set up as the program sets up its unencrypted connection.
std::shared_ptr<db::HistoryDb> open_plain(const fs::path& file) {
  auto connection = db::open_connection(file);
  if (!connection || !db::init_schema(*connection) || !db::set_page_cache(*connection)) {
    return nullptr;
  }
  return std::make_shared<db::HistoryDb>(std::move(*connection));
}

db::OpenOptions logging_options() {
  db::OpenOptions options;
  options.log = [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
  };
  return options;
}

// The child: opens as the program starts, then times its first search.
int cold_search_child(std::string_view side, const fs::path& folder, const char* key) {
  std::shared_ptr<db::HistoryDb> history;
  if (side == "encrypted" && key) {
    platform::FakeCredentialStore store;
    store.plant(std::string(db::kKeyEntryTarget), key);
    auto opened = db::open_database_in(folder, store, logging_options());
    if (opened) history = *opened;
  } else if (side == "plain") {
    history = open_plain(folder / "lumvo.sqlite");
  }
  if (!history) return 1;
  bool ok = false;
  const double ms =
      time_ms([&] { ok = db::search_conversations(*history, std::string(kRareWord)).has_value(); });
  if (!ok) return 1;
  std::printf("%.3f\n", ms);
  return 0;
}

// The time the child printed, or a negative number when it failed.
double cold_search_in_new_process(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"/proc/self/exe", "--cold-search"};
  all.insert(all.end(), args.begin(), args.end());
  const auto run = db::testing::run_child(std::move(all));
  if (!db::testing::exited_ok(run) || run.out.empty()) return -1;
  return std::stod(run.out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string_view(argv[1]) == "--cold-search") {
    return cold_search_child(argv[2], argv[3], argc > 4 ? argv[4] : nullptr);
  }
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const Sizes sizes = quick ? Sizes{1'000, 20'000, 200} : Sizes{10'000, 200'000, 200};

  // Declared before the connections, so it goes after they have closed.
  test_support::TempFolder scratch("bench-db");
  const fs::path root = scratch.path();

  platform::FakeCredentialStore store;
  const db::OpenOptions options = logging_options();
  auto encrypted = db::open_database_in(root / "encrypted", store, options);
  if (!encrypted) {
    std::fprintf(stderr, "open failed: %s\n", encrypted.error().c_str());
    return 1;
  }
  fs::create_directories(root / "plain");
  auto plain = open_plain(root / "plain" / "lumvo.sqlite");
  if (!plain) return 1;

  std::printf("history: %d conversations, %d messages\n", sizes.conversations, sizes.messages);
  const double fill_encrypted = time_ms([&] { populate(**encrypted, sizes); });
  const double fill_plain = time_ms([&] { populate(*plain, sizes); });
  std::printf("%-26s %12s %12s %8s\n", "case", "encrypted", "plain", "ratio");
  std::printf("%-26s %10.1fms %10.1fms %8.2f\n", "populate (once)", fill_encrypted, fill_plain,
              fill_encrypted / fill_plain);

  const std::vector<Case> cases = {
      {"list_conversations", 15,
       [](db::HistoryDb& h) { return db::list_conversations(h).has_value(); }},
      {"get_messages(200)", 200,
       [](db::HistoryDb& h) { return db::get_messages(h, 1).has_value(); }},
      {"search_conversations", 15,
       [](db::HistoryDb& h) {
         return db::search_conversations(h, std::string(kRareWord)).has_value();
       }},
      {"add_message", 200,
       [](db::HistoryDb& h) {
         return db::add_message(h, 2, "user", "a new question").has_value();
       }},
  };
  bool ok = true;
  double search_ms = 0;
  for (const auto& c : cases) {
    std::vector<double> on_encrypted, on_plain;
    // Alternating the two sides spreads any drift of the machine over both.
    for (int i = 0; i < c.repetitions; ++i) {
      on_encrypted.push_back(time_ms([&] { ok &= c.run(**encrypted); }));
      on_plain.push_back(time_ms([&] { ok &= c.run(*plain); }));
    }
    const double e = median(on_encrypted), p = median(on_plain);
    if (std::string_view(c.name) == "search_conversations") search_ms = e;
    std::printf("%-26s %10.3fms %10.3fms %8.2f\n", c.name, e, p, e / p);
  }
  // The first search after opening, before any page is cached: every page
  // of the history is read (and, on the encrypted side, decrypted) once.
  // Each round closes and reopens only the side it times, the two sides
  // take turns at going first, and the medians are compared: the first
  // search after a large close pays for memory the close gave back,
  // whichever side it is.
  const std::string word(kRareWord);
  std::vector<double> reopened_e, reopened_p;
  for (int round = 0; round < 7 && ok; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      if ((round + turn) % 2 == 0) {
        encrypted->reset();
        encrypted = db::open_database_in(root / "encrypted", store, options);
        if (!encrypted) return 1;
        reopened_e.push_back(
            time_ms([&] { ok &= db::search_conversations(**encrypted, word).has_value(); }));
      } else {
        plain.reset();
        plain = open_plain(root / "plain" / "lumvo.sqlite");
        if (!plain) return 1;
        reopened_p.push_back(
            time_ms([&] { ok &= db::search_conversations(*plain, word).has_value(); }));
      }
    }
  }
  const double cold_e = median(reopened_e), cold_p = median(reopened_p);
  std::printf("%-26s %10.3fms %10.3fms %8.2f\n", "search cold, reopened", cold_e, cold_p,
              cold_e / cold_p);

  // The same in a process of its own, as right after the program starts:
  // its page cache also lands in memory the process never touched before.
  const std::string key = store.peek(std::string(db::kKeyEntryTarget)).value_or("");
  std::vector<double> started_e, started_p;
  for (int round = 0; round < 5 && ok; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool enc = (round + turn) % 2 == 0;
      const double ms =
          enc ? cold_search_in_new_process({"encrypted", (root / "encrypted").string(), key})
              : cold_search_in_new_process({"plain", (root / "plain").string()});
      if (ms < 0) ok = false;
      (enc ? started_e : started_p).push_back(ms);
    }
  }
  const double start_e = median(started_e), start_p = median(started_p);
  std::printf("%-26s %10.3fms %10.3fms %8.2f\n", "search cold, new process", start_e, start_p,
              start_e / start_p);

  auto found = db::search_conversations(**encrypted, word);
  std::printf(
      "search found %zu conversations; target: ratio <= 1.30, search <= 150 ms (%.1f ms warm, "
      "%.1f ms cold reopened, %.1f ms cold in a new process)\n",
      found ? found->size() : 0, search_ms, cold_e, start_e);

  if (!ok) {
    std::fprintf(stderr, "a command failed during the run\n");
    return 1;
  }
  return 0;
}
