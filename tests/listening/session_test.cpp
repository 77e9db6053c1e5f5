/*
 * Runs run_deepgram_session from start to end against a fake speech service. SetUp puts the fake's
 * URL in the variable named by kSpeechUrlVariable. Each test scripts the service's answers and
 * runs the session on its own thread through start(). A ScriptedAudio thread feeds it audio, and
 * the test clears the shared listening flag to stop it. Each test then checks three things: the
 * returned Status, the record the service keeps for each connection (target, authorization,
 * frames, texts, close frame), and the events and stderr log the app received.
 */
#include "listening/session.h"

#include "listening/listen_request.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "desktop/testing/fake_app.h"
#include "fake_speech.h"

namespace listening {
namespace {

using namespace std::chrono_literals;
using desktop::testing::FakeApp;
using fakes::FakeSpeechService;
using fakes::SpeechConnection;
using fakes::SpeechEnd;
using fakes::SpeechScript;

// Stands in for the capture thread: offers a 320-byte chunk every 10 ms and
// ends the queue after `chunks` of them (0: never by itself). Like a device
// read in progress, the offer after the flag clears still arrives.
class ScriptedAudio {
 public:
  // Keeps only a reference to the flag, so the flag must outlive this object and its thread. With
  // chunks 0 the loop ends only when the flag is seen cleared. With silent, nothing is sent, but
  // the 10 ms pacing and the flag check go on.
  ScriptedAudio(const std::atomic<bool>& listening, size_t chunks = 0, bool silent = false)
      : listening_(listening), chunks_(chunks), silent_(silent) {}
  // The capture thread leaves its loop only on the chunk count or a cleared flag, so a test must
  // clear listening before this runs or the join waits for ever.
  ~ScriptedAudio() {
    if (thread_.joinable()) thread_.join();
  }
  // Meant to be called once per object: a second call would assign to a joinable std::thread,
  // which terminates the program.
  AudioStarter starter() {
    return [this](audio::AudioChunkProducer producer) -> base::Status {
      thread_ = std::thread([this, producer = std::move(producer)]() mutable {
        size_t sent = 0;
        // With chunks 3, chunks go out at about 10, 20 and 30 ms and then sent == 3 ends the loop.
        // When silent, sent never grows, so only the flag can end the loop, even if a count was
        // given.
        while (chunks_ == 0 || sent < chunks_) {
          std::this_thread::sleep_for(10ms);
          if (!silent_) producer.send_audio_chunk(audio::AudioChunk(320, 0x11)), ++sent;
          if (!listening_.load()) break;
        }
        // Reached both on the count and on a cleared flag; releasing is how the session learns
        // that the audio side has ended.
        producer.release();
      });
      return {};
    };
  }

 private:
  const std::atomic<bool>& listening_;
  size_t chunks_;
  bool silent_;
  std::thread thread_;
};

class SessionTest : public ::testing::Test {
 protected:
  // The session reads the service URL from this variable, so every test that does not override it
  // talks to this fixture's fake.
  void SetUp() override {
    ASSERT_GT(service.port(), 0);
    setenv(kSpeechUrlVariable, service.url().c_str(), 1);
  }
  // Unset so that the URL does not carry over into later tests in the same process.
  void TearDown() override { unsetenv(kSpeechUrlVariable); }

  // Runs on a std::async thread so that the test thread can stop it by clearing listening. The
  // audio is captured by reference and must outlive the session. Dropping the future blocks until
  // the session returns.
  std::future<base::Status> start(ScriptedAudio& audio, std::string key = "fake-key",
                                  std::string model = "nova-2") {
    return std::async(std::launch::async, [this, &audio, key, model] {
      return run_deepgram_session(app, key, model, audio.starter(), listening);
    });
  }
  // The 20 s bound turns a hung session into a failed assertion instead of a hung test.
  static bool finished(std::future<base::Status>& f) {
    return f.wait_for(20s) == std::future_status::ready;
  }
  // With no connection it returns an empty record, so the checks that follow fail instead of
  // reading out of range.
  SpeechConnection only_connection() {
    auto all = service.connections();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? SpeechConnection{} : all.front();
  }
  // The service marks a connection ended on its own side after the session returns, so tests wait
  // for that mark before reading the record.
  bool connection_ended() {
    return service.wait_for([](const auto& c) { return !c.empty() && c.back().ended; });
  }

  FakeSpeechService service;
  FakeApp app;
  // Starts true so that the session keeps listening until a test clears it.
  std::atomic<bool> listening{true};
};

TEST_F(SessionTest, StreamsAudioUpAndResultsDownThenClosesOnStop) {
  service.set_script(SpeechScript{0,
                                  {{fakes::results_message("hello", false, false), 0ms, 640},
                                   {fakes::results_message("hello world", true, true), 0ms, 0}},
                                  SpeechEnd::Stay});
  ScriptedAudio audio(listening);
  testing::internal::CaptureStderr();
  auto session = start(audio);
  // The predicate ignores the connection list and polls the app. Three events are one partial for
  // "hello", and a partial plus a chunk for the speech-final "hello world".
  ASSERT_TRUE(service.wait_for([&](const auto&) {
    auto events = app.events();
    return events.size() >= 3;
  }));
  // Clearing the flag while audio flows makes the session send CloseStream and then a close frame.
  listening = false;
  ASSERT_TRUE(finished(session));
  // Taken after the session returned, so its "session ended" line is already written.
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(session.get());
  ASSERT_TRUE(connection_ended());

  auto c = only_connection();
  // Compared word for word, so any change in parameter order or value fails this check.
  EXPECT_EQ(c.target,
            "/v1/listen?model=nova-2&encoding=linear16&sample_rate=16000&channels=1"
            "&interim_results=true&endpointing=300&utterance_end_ms=1500&punctuate=true"
            "&smart_format=true");
  EXPECT_EQ(c.authorization, "Token fake-key");
  EXPECT_GE(c.binary_frames, 2u);
  // Each ScriptedAudio chunk is 320 bytes, so this equality holds only if each chunk went up as
  // exactly one binary frame.
  EXPECT_EQ(c.audio_bytes, c.binary_frames * 320);
  EXPECT_EQ(c.texts, std::vector<std::string>{std::string(kCloseStream)});
  EXPECT_TRUE(c.got_close);
  EXPECT_EQ(c.close_code, 0) << "the close frame carries no status code";

  auto events = app.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "transcript-partial");
  EXPECT_EQ(events[0].payload, "hello");
  EXPECT_EQ(events[1].name, "transcript-partial");
  EXPECT_EQ(events[1].payload, "hello world");
  EXPECT_EQ(events[2].name, "transcript-chunk");
  EXPECT_EQ(events[2].payload, "hello world");
  EXPECT_NE(log.find("[deepgram] connected (model nova-2)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[deepgram] session ended\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("fake-key"), std::string::npos) << "the key is never logged";
}

TEST_F(SessionTest, ServiceCloseEndsTheSessionWithSuccess) {
  service.set_script(
      SpeechScript{0, {{fakes::results_message("hi", false, false), 50ms, 0}}, SpeechEnd::Close});
  ScriptedAudio audio(listening);
  auto session = start(audio);
  ASSERT_TRUE(finished(session));
  EXPECT_TRUE(session.get());
  EXPECT_TRUE(listening.load()) << "the session task clears the flag, not the session";
  // Cleared only now, so that the audio thread (chunks 0) leaves its loop and the destructor's
  // join returns.
  listening = false;
  ASSERT_TRUE(connection_ended());
  auto c = only_connection();
  EXPECT_TRUE(c.texts.empty()) << "no CloseStream when the service ended the session";
  ASSERT_TRUE(c.got_close) << "the service's close frame is answered";
  EXPECT_EQ(c.close_code, 0) << "the answer carries no status code";
}

TEST_F(SessionTest, DroppedConnectionEndsTheSessionWithSuccess) {
  // The connection is dropped without a close frame; this still counts as a normal end.
  service.set_script(
      SpeechScript{0, {{fakes::results_message("x", false, false), 20ms, 0}}, SpeechEnd::Drop});
  ScriptedAudio audio(listening);
  auto session = start(audio);
  ASSERT_TRUE(finished(session));
  EXPECT_TRUE(session.get());
  // Lets the audio thread finish so that ScriptedAudio's destructor can join it.
  listening = false;
}

TEST_F(SessionTest, NetworkFailureIsLoggedAndEndsWithSuccess) {
  service.set_script(
      SpeechScript{0, {{fakes::results_message("x", false, false), 20ms, 0}}, SpeechEnd::Reset});
  // Silent, so that the reset reaches the read and not an audio write.
  ScriptedAudio audio(listening, 0, /*silent=*/true);
  testing::internal::CaptureStderr();
  auto session = start(audio);
  ASSERT_TRUE(finished(session));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(session.get());
  // An error on the connection is logged with this prefix and still followed by the ended line.
  EXPECT_NE(log.find("[deepgram] ws error: "), std::string::npos) << log;
  EXPECT_NE(log.find("[deepgram] session ended\n"), std::string::npos) << log;
  listening = false;
}

TEST_F(SessionTest, HeldFinalPiecesAreDroppedWhenListeningStops) {
  // A final that is not speech_final is held. Stopping before any speech_final or utterance end
  // must not flush it as a chunk.
  service.set_script(SpeechScript{
      0, {{fakes::results_message("half said", true, false), 0ms, 0}}, SpeechEnd::Stay});
  ScriptedAudio audio(listening);
  auto session = start(audio);
  // The first partial shows that the held final was handled before the stop.
  ASSERT_TRUE(service.wait_for([&](const auto&) { return !app.events().empty(); }));
  listening = false;
  ASSERT_TRUE(finished(session));
  EXPECT_TRUE(session.get());
  for (const auto& e : app.events()) EXPECT_NE(e.name, "transcript-chunk");
}

TEST_F(SessionTest, AudioSideEndingClosesWithoutCloseStream) {
  // Three chunks, then release: the audio side ends while listening is still true.
  ScriptedAudio audio(listening, 3);
  auto session = start(audio);
  ASSERT_TRUE(finished(session));
  EXPECT_TRUE(session.get());
  ASSERT_TRUE(connection_ended());
  auto c = only_connection();
  EXPECT_EQ(c.binary_frames, 3u);
  // CloseStream is sent only on a stop by the flag, not when the audio side ends.
  EXPECT_TRUE(c.texts.empty());
  EXPECT_TRUE(c.got_close);
  listening = false;
}

// A service that neither answers the close frame nor ends the connection:
// the session sends what it has to send and hangs up without waiting.
TEST_F(SessionTest, StopDoesNotWaitForAServiceThatNeverAnswersTheClose) {
  struct Case {
    const char* name;
    bool silent;
    std::vector<std::string> texts;
  };
  // With answer_close false the fake keeps the connection open after the client's close frame.
  // Both cases share this script, and each case gets the next connection, counted by index.
  service.set_script(SpeechScript{0, {}, SpeechEnd::Stay, /*answer_close=*/false});
  size_t index = 0;
  for (const auto& t : {Case{"while audio plays", false, {std::string(kCloseStream)}},
                        Case{"during silence, without CloseStream", true, {}}}) {
    SCOPED_TRACE(t.name);
    // Set again for each case because the previous case cleared it.
    listening = true;
    ScriptedAudio audio(listening, 0, t.silent);
    auto session = start(audio);
    // Waits for this case's connection and, when audio plays, for its first audio frame, so that
    // the stop comes mid-stream.
    ASSERT_TRUE(service.wait_for([&](const auto& c) {
      return c.size() > index && (t.silent || c[index].binary_frames > 0);
    }));
    std::this_thread::sleep_for(50ms);
    const auto stopped = std::chrono::steady_clock::now();
    listening = false;
    ASSERT_TRUE(finished(session));
    const auto took = std::chrono::steady_clock::now() - stopped;
    EXPECT_TRUE(session.get());
    EXPECT_LT(took, 500ms) << "the session waited for an answer to its close frame";
    ASSERT_TRUE(service.wait_for([&](const auto& c) { return c[index].ended; }))
        << "the session left the connection open";
    auto c = service.connections()[index++];
    EXPECT_EQ(c.texts, t.texts);
    EXPECT_TRUE(c.got_close);
    EXPECT_EQ(c.close_code, 0) << "the close frame carries no status code";
    // Nothing may follow the close frame on the wire.
    EXPECT_EQ(c.frames_after_close, 0u);
  }
}

TEST_F(SessionTest, FlagAlreadyClearedClosesAtTheFirstTurn) {
  // Already false before start: the session still connects, then sends CloseStream and closes
  // before any audio frame, even though the audio thread offers one chunk.
  listening = false;
  ScriptedAudio audio(listening);
  auto session = start(audio);
  ASSERT_TRUE(finished(session));
  EXPECT_TRUE(session.get());
  ASSERT_TRUE(connection_ended());
  auto c = only_connection();
  EXPECT_EQ(c.texts, std::vector<std::string>{std::string(kCloseStream)});
  EXPECT_EQ(c.binary_frames, 0u);
}

TEST_F(SessionTest, RefusedHandshakeReportsTheServiceAnswer) {
  // The handshake is answered with 401; the error carries the status and its reason text.
  service.set_script(SpeechScript{401, {}, SpeechEnd::Stay});
  ScriptedAudio audio(listening);
  auto session = start(audio, "bad-key");
  ASSERT_TRUE(finished(session));
  auto r = session.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Deepgram connect failed: HTTP error: 401 Unauthorized");
}

TEST_F(SessionTest, OpeningFailuresComeBeforeAnyConnection) {
  struct Case {
    std::string key, model, error_start;
  };
  // A key containing a line feed and a model containing a space each fail with their own error
  // before anything is sent.
  for (const auto& c :
       {Case{"line\nfeed", "nova-2", "invalid Deepgram key"}, Case{"k", "nova 2", "URL error: "}}) {
    ScriptedAudio audio(listening);
    auto session = start(audio, c.key, c.model);
    ASSERT_TRUE(finished(session));
    auto r = session.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
  }
  // Neither failure reached the service.
  EXPECT_TRUE(service.connections().empty());
}

TEST_F(SessionTest, NothingListeningIsAConnectFailure) {
  int port = service.port();
  // Stops the fake and points the URL at its old port, so that the connect attempt finds nothing
  // listening.
  service.stop();
  setenv(kSpeechUrlVariable, ("ws://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  ScriptedAudio audio(listening);
  auto session = start(audio);
  ASSERT_TRUE(finished(session));
  auto r = session.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Deepgram connect failed: ")) << r.error();
}

}  // namespace
}  // namespace listening
