/*
 * Tests check_for_update against the fixture's local server. A manifest that offers a version
 * newer than the running 1.0.32 for linux-x86_64 gives a JSON record. A valid manifest with
 * nothing newer gives null, which is a success and not an error. The endpoints come as one
 * comma-separated list and are tried in order until the first one answers with a valid manifest;
 * if every endpoint fails, the error text is that of the last failure. Oversized bodies are
 * refused, and so is plain http unless allow_loopback_http is set.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "release_fixture.h"

namespace desktop::plugins::updater {
namespace {

using updater_testing::kManifestPath;

class CheckTest : public updater_testing::ReleaseFixture {};

TEST_F(CheckTest, NewerReleaseGivesTheRecord) {
  // The second argument is the release content that the platform entry's signature covers, as
  // InstallTest uses it; the notes and date in the record come from the fixture's manifest, not
  // from this argument.
  auto offered = manifest("1.0.33", "new build", *key_);
  server_.answer(kManifestPath, 200, offered.dump());
  auto record = check_for_update(config());
  ASSERT_TRUE(record.has_value()) << record.error();
  const auto& platform = offered["platforms"]["linux-x86_64"];
  // url and signature are copied unchanged from the linux-x86_64 entry, and current_version comes
  // from config(), not from the manifest.
  EXPECT_EQ(*record, (Json{{"version", "1.0.33"},
                           {"current_version", "1.0.32"},
                           {"notes", "Faster captions"},
                           {"pub_date", "2026-12-01T10:00:00Z"},
                           {"url", platform["url"]},
                           {"signature", platform["signature"]}}));
}

// Each case must succeed with a null record, so "nothing to offer" never shows up as an error.
TEST_F(CheckTest, NothingNewerOrNothingForThisPlatformGivesNull) {
  struct Case {
    const char* name;
    Json manifest;
  };
  auto other_platform = manifest("1.0.40", "x", *key_);
  // The linux entry is moved under the windows key, so 1.0.40 is newer but has no entry for this
  // platform.
  other_platform["platforms"] = {{"windows-x86_64", other_platform["platforms"]["linux-x86_64"]}};
  // 1.0.32-rc.1 is a pre-release of the running 1.0.32, so under semantic-version precedence it
  // ranks below it and is not offered.
  const Case cases[] = {
      {"same", manifest("1.0.32", "x", *key_)},
      {"older", manifest("1.0.31", "x", *key_)},
      {"pre-release of ours", manifest("1.0.32-rc.1", "x", *key_)},
      {"no entry for linux", other_platform},
  };
  for (const auto& c : cases) {
    server_.answer(kManifestPath, 200, c.manifest.dump());
    auto record = check_for_update(config());
    ASSERT_TRUE(record.has_value()) << c.name << ": " << record.error();
    EXPECT_TRUE(record->is_null()) << c.name;
  }
}

// The first URL fails before any request reaches the server, /missing.json has no answer set, and
// /bad.json is cut-off JSON, so the search reaches /second.json only after three failures.
TEST_F(CheckTest, FirstEndpointDownSecondAnswers) {
  server_.answer("/second.json", 200, manifest("1.1.0", "x", *key_).dump());
  std::string down =
      "http://127.0.0.1:" + std::to_string(updater_testing::closed_port()) + "/a.json";
  auto missing = server_.url("/missing.json");
  auto bad = server_.url("/bad.json");
  server_.answer("/bad.json", 200, "{\"version\":");
  auto record = check_for_update(
      config_for(down + "," + missing + "," + bad + "," + server_.url("/second.json")));
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_EQ((*record)["version"], "1.1.0");
  // requested() holds only paths that reached the server: each was asked once, in list order, and
  // the unreachable endpoint is absent.
  EXPECT_EQ(server_.requested(),
            (std::vector<std::string>{"/missing.json", "/bad.json", "/second.json"}));
}

// The zeroed address binds port 0, so the kernel picks a free port and getsockname reads it back.
// The backlog of listen(…, 4) completes the TCP handshake without accept(), so the client connects
// but never gets a reply.
TEST_F(CheckTest, AnEndpointThatNeverAnswersIsLeftForTheNext) {
  // Accepts connections (the kernel's backlog) but never reads or answers.
  int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::string stalled = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/a.json";

  server_.answer("/second.json", 200, manifest("1.1.0", "x", *key_).dump());
  auto config = config_for(stalled + "," + server_.url("/second.json"));
  // Without this one-second limit the stalled endpoint would hold up the check, so the test relies
  // on stall_timeout to move on to the next URL.
  config.stall_timeout = std::chrono::seconds(1);
  auto record = check_for_update(config);
  ::close(silent);
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_EQ((*record)["version"], "1.1.0");
}

// The search stops at the first valid manifest even when that manifest offers nothing;
// /second.json is never requested, although it offers 1.1.0.
TEST_F(CheckTest, FirstValidManifestWinsEvenWhenItOffersNothing) {
  server_.answer("/first.json", 200, manifest("1.0.32", "x", *key_).dump());
  server_.answer("/second.json", 200, manifest("1.1.0", "x", *key_).dump());
  auto record =
      check_for_update(config_for(server_.url("/first.json") + "," + server_.url("/second.json")));
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_TRUE(record->is_null());
  EXPECT_EQ(server_.requested(), std::vector<std::string>{"/first.json"});
}

// With a single endpoint, the error is that endpoint's own failure text. The final part puts a 404
// before the unreachable URL and expects the unreachable one's text, because it failed last.
TEST_F(CheckTest, AllEndpointsFailingNamesTheLastFailure) {
  auto url = server_.url(kManifestPath);
  auto good = manifest("1.0.33", "x", *key_);
  auto with_entry = [&](Json entry) {
    Json m = good;
    m["platforms"]["linux-x86_64"] = std::move(entry);
    return m.dump();
  };
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string error;
  };
  // Every 200 case starts its message with this prefix; the 404 and 500 cases give only the status
  // line.
  const std::string prefix = "invalid release manifest from " + url + ": ";
  // The 500 case carries a good body but still fails, so the status is judged before the body. The
  // last case shows that entry URLs must be https even though the endpoint itself may be loopback
  // http.
  const Case cases[] = {
      {"not found", 404, "", url + " answered 404 Not Found"},
      {"server error", 500, good.dump(), url + " answered 500 Internal Server Error"},
      {"bad JSON", 200, "{\"version\": \"1.0.33\",",
       prefix +
           "not JSON (parse error at line 1, column 22: syntax error while parsing object key - "
           "unexpected end of input; expected string literal)"},
      {"not an object", 200, "[1, 2]", prefix + "not a JSON object"},
      {"no version", 200, R"({"platforms": {}})", prefix + "\"version\" is missing or not a text"},
      {"bad version", 200, R"({"version": "latest", "platforms": {}})",
       prefix + "\"version\" is not a semantic version: latest"},
      {"no platforms", 200, R"({"version": "1.0.33"})",
       prefix + "\"platforms\" is missing or not an object"},
      {"notes not text", 200, R"({"version": "1.0.33", "notes": 5, "platforms": {}})",
       prefix + "\"notes\" is not a text"},
      {"entry without url", 200, with_entry({{"signature", "abc="}}),
       prefix + "\"url\" is missing or not a text"},
      {"entry without signature", 200, with_entry({{"url", "https://x.test/lumvo"}}),
       prefix + "\"signature\" is missing or not a text"},
      {"plain http download elsewhere", 200,
       with_entry({{"url", "http://downloads.test/lumvo"}, {"signature", "abc="}}),
       prefix + "the download URL is not https: http://downloads.test/lumvo"},
  };
  for (const auto& c : cases) {
    server_.answer(kManifestPath, c.status, c.body);
    auto record = check_for_update(config());
    ASSERT_FALSE(record.has_value()) << c.name;
    EXPECT_EQ(record.error(), c.error) << c.name;
  }

  std::string down =
      "http://127.0.0.1:" + std::to_string(updater_testing::closed_port()) + "/a.json";
  server_.answer(kManifestPath, 404, "");
  auto last_down = check_for_update(config_for(url + "," + down));
  ASSERT_FALSE(last_down.has_value());
  EXPECT_EQ(last_down.error(), "error sending request for url (" + down + ")");
}

// 2 << 20 is 2097152 spaces, twice the 1048576-byte limit named in the error, so the body is
// refused for its size before any parsing.
TEST_F(CheckTest, OversizedManifestIsRefused) {
  server_.answer(kManifestPath, 200, std::string(2 << 20, ' '));
  auto record = check_for_update(config());
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error(), server_.url(kManifestPath) + " sent more than 1048576 bytes");
}

// config() from the fixture must allow loopback http for its own server; turning that off refuses
// the endpoint before any request, as the empty requested() shows.
TEST_F(CheckTest, PlainHttpNeedsTheOverride) {
  UpdaterConfig config = this->config();
  config.allow_loopback_http = false;
  server_.answer(kManifestPath, 200, manifest("1.0.33", "x", *key_).dump());
  auto record = check_for_update(config);
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error(), "the update endpoint is not https: " + server_.url(kManifestPath));
  EXPECT_TRUE(server_.requested().empty());
}

}  // namespace
}  // namespace desktop::plugins::updater
