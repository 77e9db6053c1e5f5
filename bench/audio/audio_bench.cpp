// Conversion cost of the speech path (48 kHz stereo float to 16 kHz mono
// s16, in the 10 ms packets a device delivers) beside the same conversion
// written bare in one pass (the same downmix, linear interpolation and
// clamping, byte for byte the same output), the sides taking turns; sox at
// its matching quality (quick, no dither) is printed beside, its start-up
// taken off. Then the capture thread's CPU while listening to silence beside
// an idle thread that waits the same way.
// Prints PASS/FAIL against the conversion target and exits 1 on a miss.

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/capture.h"
#include "audio/conversion.h"
#include "platform/linux/backends.h"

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

constexpr size_t kPacketBytes = kPacketFrames * 8;
constexpr int kRounds = 7;
// Ours decodes each packet into floats and converts those in a second pass;
// the bare side does both in one. Twice its cost is the most that may take.
constexpr double kConversionTarget = 2.0;  // ours / the bare pass, at most

// The calling thread's CPU time: the conversion's own work, whatever else the
// machine runs meanwhile.
double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Each side writes the whole minute's output into `out`, made and touched
// once beforehand, and returns its CPU seconds and the bytes written.
struct Conversion {
  double seconds = 0;
  size_t size = 0;
};

Conversion ours_once(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& out) {
  const platform::AudioFormat format{kRate, 2, 32};
  audio::SampleDecoder decoder(format);
  std::vector<float> samples;
  uint8_t* at = out.data();
  const double start = cpu_now();
  for (size_t off = 0; off < bytes.size(); off += kPacketBytes) {
    samples.clear();
    decoder.decode(std::span(bytes).subspan(off, std::min(kPacketBytes, bytes.size() - off)),
                   samples);
    const auto chunk = audio::packet_to_chunk(samples, format);
    std::memcpy(at, chunk.data(), chunk.size());
    at += chunk.size();
  }
  return {cpu_now() - start, static_cast<size_t>(at - out.data())};
}

// The same arithmetic as ours, in one pass per packet straight from the
// device bytes into the output.
Conversion bare_once(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& out) {
  uint8_t* at = out.data();
  const double ratio = static_cast<double>(audio::STT_SAMPLE_RATE) / kRate;
  const double start = cpu_now();
  for (size_t off = 0; off < bytes.size(); off += kPacketBytes) {
    const uint8_t* packet = bytes.data() + off;
    const size_t n = std::min(kPacketBytes, bytes.size() - off) / 8;
    const auto mono = [&](size_t frame) {
      float l, r;
      std::memcpy(&l, packet + frame * 8, 4);
      std::memcpy(&r, packet + frame * 8 + 4, 4);
      return (0.0f + l + r) / 2.0f;
    };
    const auto m = static_cast<size_t>(std::round(static_cast<double>(n) * ratio));
    for (size_t i = 0; i < m; ++i) {
      const double t = static_cast<double>(i) / ratio;
      const auto k = static_cast<size_t>(t);
      const float v0 = mono(std::min(k, n - 1)), v1 = mono(std::min(k + 1, n - 1));
      const float v = (v1 - v0) * static_cast<float>(t - static_cast<double>(k)) + v0;
      const auto sample =
          std::isnan(v) ? int16_t{0} : static_cast<int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
      const auto u = static_cast<uint16_t>(sample);
      *at++ = static_cast<uint8_t>(u & 0xff);
      *at++ = static_cast<uint8_t>(u >> 8);
    }
  }
  return {cpu_now() - start, static_cast<size_t>(at - out.data())};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs a program and waits for it by its pid; its CPU seconds (user and
// system), or a negative number when it failed.
double run_cpu_seconds(const std::vector<std::string>& argv) {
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
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// sox's CPU over the same file at the quality that matches ours: quick (no
// band-limiting filter), no dither; its start-up (the same on a 10 ms file)
// taken off.
double sox_seconds(const fs::path& dir, const std::vector<uint8_t>& bytes) {
  auto write = [&](const fs::path& p, size_t n) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), n);
  };
  const auto big = dir / "in.raw", tiny = dir / "tiny.raw", out = dir / "out.raw";
  write(big, bytes.size());
  write(tiny, kPacketBytes);
  auto time_sox = [&](const fs::path& in) {
    std::vector<double> times;
    for (int round = 0; round < 3; ++round) {
      const double cpu = run_cpu_seconds(
          {"sox", "-D", "-t", "raw",        "-r",   "48000", "-e",   "floating-point", "-b",
           "32",  "-c", "2",  in.string(),  "-t",   "raw",   "-e",   "signed",         "-b",
           "16",  "-c", "1",  out.string(), "rate", "-q",    "16000"});
      if (cpu < 0) return -1.0;
      times.push_back(cpu);
    }
    return median(times);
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
  std::vector<double> ours, bare, ratios;
  // Room for the output with a margin, written through once before timing.
  std::vector<uint8_t> ours_out(bytes.size() / 12 + 4096, 0), bare_out(ours_out.size(), 0);
  bool same = true;
  size_t out_bytes = 0;
  for (int round = 0; round <= kRounds; ++round) {
    Conversion o, b;
    if (round % 2 == 0) {
      b = bare_once(bytes, bare_out);
      o = ours_once(bytes, ours_out);
    } else {
      o = ours_once(bytes, ours_out);
      b = bare_once(bytes, bare_out);
    }
    same &= o.size == b.size && std::memcmp(ours_out.data(), bare_out.data(), o.size) == 0;
    out_bytes = o.size;
    if (round == 0) continue;  // warms the caches and the allocator
    ours.push_back(o.seconds);
    bare.push_back(b.seconds);
    ratios.push_back(o.seconds / b.seconds);
  }
  const double ratio = median(ratios);
  const bool ok = same && ratio <= kConversionTarget;
  std::printf(
      "conversion, 48 kHz stereo float -> 16 kHz mono s16, %d s of audio in 10 ms packets, "
      "%d rounds\n",
      kSeconds, kRounds);
  std::printf("  ours: %.1f us of CPU per audio second (%zu bytes out)\n",
              median(ours) / kSeconds * 1e6, out_bytes);
  std::printf(
      "  the same conversion in one bare pass: %.1f us of CPU per audio second, output %s\n",
      median(bare) / kSeconds * 1e6, same ? "identical" : "DIFFERENT");
  std::printf("  ratio ours/bare %.2f (target <= %.1f) %s\n", ratio, kConversionTarget,
              ok ? "PASS" : "FAIL");
  auto dir = fs::temp_directory_path() / ("lumvo-bench-audio-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const double sox = sox_seconds(dir, bytes);
  fs::remove_all(dir);
  if (sox > 0)
    std::printf(
        "  sox -D rate -q (cubic, no dither), start-up taken off: %.1f us of CPU per audio second, "
        "ratio ours/sox %.2f (no target: one pass over a file)\n",
        sox / kSeconds * 1e6, median(ours) / sox);
  else
    std::printf("  sox: not available\n");
  capture_cpu();
  return ok ? 0 : 1;
}
