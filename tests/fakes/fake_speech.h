#pragma once
// A scriptable stand-in for the live-transcription websocket service on
// 127.0.0.1: records what each client sends (the request target, the
// authorization, audio frames, text frames, the close frame) and answers with
// scripted JSON result messages. After the upgrade it reads and writes the
// frames itself, so that it records the client's close frame exactly as sent
// and can leave it unanswered.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

struct SpeechStep {
  std::string text;                    // sent as one text frame
  std::chrono::milliseconds delay{0};  // waited before it is sent
  size_t after_audio_bytes = 0;        // sent only once this much audio has arrived
};

enum class SpeechEnd {
  Stay,   // keep reading until the client leaves
  Close,  // send a close frame after the steps
  Drop,   // cut the TCP connection after the steps, without a close frame
  Reset,  // abort the TCP connection (a reset) after the steps
};

struct SpeechScript {
  int refuse_status = 0;  // answer the upgrade with this HTTP status instead
  std::vector<SpeechStep> steps;
  SpeechEnd end = SpeechEnd::Stay;
  // false: a client's close frame is recorded and left unanswered, and the
  // connection stays open until the client ends it.
  bool answer_close = true;
};

struct SpeechConnection {
  std::string target;
  std::string authorization;
  size_t binary_frames = 0;
  size_t audio_bytes = 0;
  size_t odd_frames = 0;           // binary frames of an odd length (not 16-bit samples)
  int peak = 0;                    // largest magnitude of the 16-bit little-endian samples
  std::vector<std::string> texts;  // text frames, in order
  bool got_close = false;          // the client sent a close frame
  int close_code = -1;             // its code, 0 when it carried none
  size_t frames_after_close = 0;   // frames the client sent after its close frame
  bool ended = false;              // the connection is gone
};

class FakeSpeechService {
 public:
  struct Tls {
    std::string cert_file;
    std::string key_file;
  };
  // `port` 0 asks the system for a free one. With `tls` it serves wss.
  explicit FakeSpeechService(int port = 0, std::optional<Tls> tls = std::nullopt);
  ~FakeSpeechService();
  FakeSpeechService(const FakeSpeechService&) = delete;
  FakeSpeechService& operator=(const FakeSpeechService&) = delete;

  int port() const { return port_; }
  std::string url() const;  // "ws://127.0.0.1:PORT" or "wss://…"

  void set_script(SpeechScript script);  // for every connection from now on
  std::vector<SpeechConnection> connections() const;
  // Waits (up to `timeout`) until `done` holds for the recorded connections.
  bool wait_for(const std::function<bool(const std::vector<SpeechConnection>&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
};

// "{"type":"Results","is_final":…,"speech_final":…,"channel":{"alternatives":[{"transcript":…}]}}"
std::string results_message(const std::string& transcript, bool is_final, bool speech_final);
inline constexpr const char* kUtteranceEnd = R"({"type":"UtteranceEnd","last_word_end":1.5})";

}  // namespace fakes
