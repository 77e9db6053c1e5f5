// Conversion cost of the speech path beside the sox resampler on the same
// audio, and the capture thread's CPU while listening to silence beside an
// idle thread that waits the same way.

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/capture.h"
#include "audio/conversion.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr uint32_t kRate = 48000;
constexpr int kSeconds = 60;
constexpr size_t kPacketFrames = 480;  // 10 ms, as a device delivers it

// A minute of stereo float audio with some content: two tones and noise.
std::vector<uint8_t> test_audio() {
  std::vector<uint8_t> bytes;
  bytes.reserve(size_t(kRate) * kSeconds * 8);
  uint32_t noise = 1;
  for (size_t i = 0; i < size_t(kRate) * kSeconds; ++i) {
    noise = noise * 1664525u + 1013904223u;
    const double t = double(i) / kRate;
    float l = float(0.4 * std::sin(2 * M_PI * 440 * t) + 0.05 * ((noise >> 16) / 65536.0 - 0.5));
    float r = float(0.4 * std::sin(2 * M_PI * 660 * t));
    for (float v : {l, r}) {
      auto u = std::bit_cast<uint32_t>(v);
      for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(u >> (8 * k)));
    }
  }
  return bytes;
}

double our_conversion_seconds(const std::vector<uint8_t>& bytes, size_t& out_bytes) {
  const platform::AudioFormat format{kRate, 2, 32};
  const size_t packet = kPacketFrames * 8;
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    audio::SampleDecoder decoder(format);
    std::vector<float> samples;
    out_bytes = 0;
    auto start = Clock::now();
    for (size_t off = 0; off < bytes.size(); off += packet) {
      samples.clear();
      decoder.decode(std::span(bytes).subspan(off, std::min(packet, bytes.size() - off)), samples);
      out_bytes += audio::packet_to_chunk(samples, format).size();
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// sox's own resampler over the same file, without its start-up (measured on a
// 10 ms file and taken off).
double sox_seconds(const fs::path& dir, const std::vector<uint8_t>& bytes) {
  auto write = [&](const fs::path& p, size_t n) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), n);
  };
  const auto big = dir / "in.raw", tiny = dir / "tiny.raw", out = dir / "out.raw";
  write(big, bytes.size());
  write(tiny, kPacketFrames * 8);
  auto time_sox = [&](const fs::path& in) {
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
      auto start = Clock::now();
      if (run({"sox", "-t", "raw",       "-r", "48000",     "-e", "floating-point", "-b", "32",
               "-c",  "2",  in.string(), "-t", "raw",       "-r", "16000",          "-e", "signed",
               "-b",  "16", "-c",        "1",  out.string()}) != 0)
        return -1.0;
      best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
  };
  const double whole = time_sox(big), startup = time_sox(tiny);
  if (whole < 0 || startup < 0) return -1;
  return std::max(1e-9, whole - startup);
}

double thread_cpu_seconds(std::thread& t) {
  clockid_t id;
  timespec ts{};
  if (pthread_getcpuclockid(t.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return -1;
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void capture_cpu() {
  auto device = platform::pulse_loopback_audio();
  if (auto probe = device->open(); !probe) {
    std::printf("capture CPU: skipped, no sound server (%s)\n", probe.error().c_str());
    return;
  }
  constexpr auto kWindow = 4s;
  std::atomic<bool> listening{true};
  auto queue = std::make_shared<audio::AudioChunkQueue>();
  std::atomic<size_t> chunks{0};
  std::thread consumer([&] {
    while (true) {
      auto t = queue->try_take();
      if (t && t->ended) break;
      if (t)
        ++chunks;
      else
        std::this_thread::sleep_for(5ms);
    }
  });
  std::thread capture(audio::audio_stream_thread_main, std::ref(*device),
                      audio::AudioChunkProducer(queue), std::cref(listening));
  std::this_thread::sleep_for(500ms);  // past the device set-up
  const double c0 = thread_cpu_seconds(capture);
  std::this_thread::sleep_for(kWindow);
  const double c1 = thread_cpu_seconds(capture);
  listening = false;
  capture.join();
  consumer.join();

  // The reference: a thread that only waits in the same 200 ms steps.
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  std::thread idle([&] {
    std::unique_lock lock(m);
    while (!stop) cv.wait_for(lock, audio::kCaptureWait);
  });
  std::this_thread::sleep_for(500ms);
  const double i0 = thread_cpu_seconds(idle);
  std::this_thread::sleep_for(kWindow);
  const double i1 = thread_cpu_seconds(idle);
  {
    std::lock_guard lock(m);
    stop = true;
  }
  cv.notify_all();
  idle.join();

  const double window = std::chrono::duration<double>(kWindow).count();
  const double ours = (c1 - c0) / window * 1000, reference = (i1 - i0) / window * 1000;
  std::printf(
      "capture CPU (silence, %zu chunks): %.3f ms/s   idle waiting thread: %.3f ms/s   "
      "ratio %.1f   (%.3f%% of one core)\n",
      chunks.load(), ours, reference, reference > 0 ? ours / reference : INFINITY, ours / 10.0);
}

}  // namespace

int main() {
  const auto bytes = test_audio();
  size_t out_bytes = 0;
  const double ours = our_conversion_seconds(bytes, out_bytes);
  std::printf("conversion, 48 kHz stereo float → 16 kHz mono s16, %d s of audio in 10 ms packets\n",
              kSeconds);
  std::printf("  ours: %.1f us per audio second (%zu bytes out)\n", ours / kSeconds * 1e6,
              out_bytes);
  auto dir = fs::temp_directory_path() / ("lumvo-bench-audio-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const double sox = sox_seconds(dir, bytes);
  fs::remove_all(dir);
  if (sox > 0)
    std::printf("  sox:  %.1f us per audio second   ratio ours/sox %.3f\n", sox / kSeconds * 1e6,
                ours / sox);
  else
    std::printf("  sox:  not available\n");
  capture_cpu();
  return 0;
}
