// Loopback capture against the real sound server: speech played into the
// default sink must show up in the captured audio, and silence must not.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "audio/capture.h"
#include "audio/loopback_test.h"
#include "auth/credentials.h"
#include "desktop/testing/fake_app.h"
#include "fake_backend.h"
#include "fake_speech.h"
#include "listening/listen_request.h"
#include "listening/listening_control.h"
#include "platform/credential_store_fake.h"
#include "platform/linux/backends.h"
#include "support/temp_folder.h"

extern char** environ;

namespace audio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kSink = "lumvo_test_sink";

// Runs a program (no shell) and returns its pid.
pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}
int wait_exit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Plays a WAV file into the test sink, over and over, until destroyed.
class Player {
 public:
  explicit Player(fs::path wav) : wav_(std::move(wav)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        pid_t pid = spawn({"paplay", std::string("--device=") + kSink, wav_.string()});
        if (pid <= 0) return;
        {
          std::lock_guard lock(mutex_);
          pid_ = pid;
        }
        wait_exit(pid);
        std::lock_guard lock(mutex_);
        pid_ = 0;
      }
    });
  }
  ~Player() {
    stop_ = true;
    {
      std::lock_guard lock(mutex_);
      if (pid_ > 0) kill(pid_, SIGTERM);
    }
    thread_.join();
  }

 private:
  fs::path wav_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  pid_t pid_ = 0;
  std::thread thread_;
};

class SoundServer : public ::testing::Test {
 protected:
  // An idle null sink renders up to two seconds ahead, so a first client
  // would hear nothing for a while; a listener that stays connected keeps it
  // at a short latency, as a real output device is.
  static void SetUpTestSuite() {
    const char* tmp = std::getenv("LUMVO_TEST_TMP");
    if (!tmp) return;
    // Tests share the one sink: a test run in parallel must not hear another's sound.
    lock_fd_ = open((std::string(tmp) + "/sound-tests.lock").c_str(), O_RDWR | O_CREAT, 0600);
    if (lock_fd_ >= 0) flock(lock_fd_, LOCK_EX);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv{"parec", std::string("--device=") + kSink + ".monitor",
                                  "--latency-msec=10"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&keeper_, "parec", &actions, nullptr, args.data(), environ) != 0) keeper_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    std::this_thread::sleep_for(2500ms);
  }
  static void TearDownTestSuite() {
    if (keeper_ > 0) {
      kill(keeper_, SIGTERM);
      wait_exit(keeper_);
      keeper_ = 0;
    }
    if (lock_fd_ >= 0) {
      close(lock_fd_);  // releases the lock
      lock_fd_ = -1;
    }
  }
  static inline pid_t keeper_ = 0;
  static inline int lock_fd_ = -1;

  void SetUp() override {
    if (!std::getenv("LUMVO_TEST_TMP")) GTEST_SKIP() << "run under scripts/test-env.sh";
    speech_wav = dir / "speech.wav";
    ASSERT_EQ(wait_exit(spawn({"espeak-ng", "-w", speech_wav.string(),
                               "The quick brown fox jumps over the lazy dog, twice over."})),
              0);
  }

  // Captures for `duration` through the session's path and returns the PCM.
  std::vector<uint8_t> capture_pcm(std::chrono::milliseconds duration) {
    auto device = platform::pulse_loopback_audio();
    auto queue = std::make_shared<AudioChunkQueue>();
    std::atomic<bool> listening{true};
    std::vector<uint8_t> pcm;
    CaptureThread thread(*device, listening);
    EXPECT_TRUE(thread.start(AudioChunkProducer(queue)));
    const auto end = std::chrono::steady_clock::now() + duration;
    for (;;) {
      if (std::chrono::steady_clock::now() >= end) listening = false;
      auto taken = queue->try_take();
      if (!taken) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      if (taken->ended) break;
      pcm.insert(pcm.end(), taken->chunk->begin(), taken->chunk->end());
    }
    thread.join();
    return pcm;
  }

  // The peak amplitude (0 to 1) of 16 kHz mono PCM, as sox measures it.
  double sox_peak(const std::vector<uint8_t>& pcm) {
    auto raw = dir / "captured.raw";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(pcm.data()), pcm.size());
    auto wav = dir / "captured.wav";
    EXPECT_EQ(wait_exit(spawn({"sox", "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c",
                               "1", "-L", raw.string(), wav.string()})),
              0);
    auto out = dir / "stat.txt";
    // sox prints its statistics on standard error.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv{"sox", wav.string(), "-n", "stat"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawnp(&pid, "sox", &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(wait_exit(pid), 0);
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with("Maximum amplitude:")) return std::stod(line.substr(18));
    ADD_FAILURE() << "no amplitude in the sox report";
    return -1;
  }

  test_support::TempFolder folder_{"audio"};
  const fs::path dir = folder_.path();
  fs::path speech_wav;
};

TEST_F(SoundServer, PlayedSpeechIsCapturedAsSixteenKilohertzPcm) {
  std::vector<uint8_t> pcm;
  {
    Player player(speech_wav);
    std::this_thread::sleep_for(300ms);
    pcm = capture_pcm(2500ms);
  }
  // About 2.5 s at 16 kHz, 2 bytes a sample; the device may add or lose a little.
  EXPECT_GT(pcm.size(), 2u * 16000 * 3 / 2);
  EXPECT_LT(pcm.size(), 2u * 16000 * 4);
  EXPECT_EQ(pcm.size() % 2, 0u);
  EXPECT_GT(sox_peak(pcm), 0.02);
}

TEST_F(SoundServer, NothingPlayingIsNearSilence) {
  auto pcm = capture_pcm(1200ms);
  if (pcm.empty()) return;  // a server that sends nothing while idle is silent too
  EXPECT_LT(sox_peak(pcm), 0.001);
}

TEST_F(SoundServer, SelfTestReportsTheDeviceAndTheSound) {
  auto device = platform::pulse_loopback_audio();
  std::atomic<bool> listening{false};
  base::Result<std::string> loud, quiet;
  {
    Player player(speech_wav);
    std::this_thread::sleep_for(300ms);
    loud = audio_loopback_test(*device, listening);
  }
  quiet = run_loopback_test(*device, 1);
  ASSERT_TRUE(loud) << loud.error();
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_TRUE(loud->starts_with("Loopback OK, ")) << *loud;
  EXPECT_NE(loud->find(" Hz, 2 ch → 16 kHz mono: "), std::string::npos) << *loud;
  // Up to four seconds of 16 kHz samples: a loaded sound server delivers less
  // in the same time, never more (an unconverted 48 kHz stream would be 192,000).
  auto samples_at = loud->find("mono: ");
  ASSERT_NE(samples_at, std::string::npos);
  const long samples = std::stol(loud->substr(samples_at + 6));
  EXPECT_GT(samples, 16000) << *loud;
  EXPECT_LT(samples, 16000 * 5) << *loud;
  EXPECT_TRUE(loud->ends_with("System audio detected ✓ (mic NOT used)")) << *loud;
  EXPECT_TRUE(quiet->ends_with("Near-silence, play some audio and retry")) << *quiet;
  EXPECT_FALSE(listening.load());
}

TEST_F(SoundServer, ListeningStreamsTheSoundToTheSpeechService) {
  for (const char* proxy :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    unsetenv(proxy);
  fakes::FakeBackend backend;
  fakes::FakeSpeechService speech;
  ASSERT_TRUE(backend.running());
  setenv("LUMVO_BACKEND_URL", backend.base_url().c_str(), 1);
  setenv(listening::kSpeechUrlVariable, speech.url().c_str(), 1);
  platform::FakeCredentialStore store;
  ASSERT_TRUE(auth::save_session(store, "token"));
  auto device = platform::pulse_loopback_audio();
  desktop::testing::FakeApp app;
  std::atomic<bool> listening{false};
  {
    Player player(speech_wav);
    ASSERT_TRUE(listening::start_listening(app, store, *device, listening));
    // A second of speech, 16 kHz mono 16-bit.
    EXPECT_TRUE(speech.wait_for(
        [](const auto& c) { return !c.empty() && c[0].audio_bytes >= 32000 && c[0].peak > 500; }));
    listening = false;
    app.join_tasks();
  }
  unsetenv("LUMVO_BACKEND_URL");
  unsetenv(listening::kSpeechUrlVariable);
  ASSERT_EQ(speech.connections().size(), 1u);
  auto c = speech.connections()[0];
  EXPECT_GT(c.peak, 500) << "the speech reached the service";
  EXPECT_EQ(c.odd_frames, 0u);
  EXPECT_FALSE(listening.load());
  ASSERT_FALSE(app.events().empty());
  EXPECT_EQ(app.events().back().name, "listening-changed");
  EXPECT_EQ(app.events().back().payload, false);
}

TEST_F(SoundServer, NoServerGivesTheConnectionText) {
  const char* old = std::getenv("PULSE_SERVER");
  std::string saved = old ? old : "";
  setenv("PULSE_SERVER", (dir / "no-such-socket").c_str(), 1);
  auto r = run_loopback_test(*platform::pulse_loopback_audio(), 1);
  old ? setenv("PULSE_SERVER", saved.c_str(), 1) : unsetenv("PULSE_SERVER");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Sound server connection failed: ")) << r.error();
  EXPECT_TRUE(r.error().ends_with(")")) << r.error();
}

}  // namespace
}  // namespace audio
