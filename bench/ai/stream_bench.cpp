// Host overhead per streamed piece: the fake backend writes N data lines as
// fast as it can, each carrying the instant of its write; we measure until
// the "ai-chunk" reaches the emit sink, and beside it a bare libcurl reader of
// the same stream (line split only), in the same run. Prints p50/p99 latency,
// the added latency and the throughput ratio.

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ai/stream_chat.h"
#include "auth/credentials.h"
#include "auth/http_client.h"
#include "desktop/app.h"
#include "fake_backend.h"
#include "platform/credential_store_fake.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kLines = 10'000;
constexpr int kRuns = 3;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// "t<ns>" inside the content of each line.
int64_t stamp_of(std::string_view text) {
  auto t = text.find('t');
  if (t == std::string_view::npos) return 0;
  return std::strtoll(std::string(text.substr(t + 1, 20)).c_str(), nullptr, 10);
}

struct Sample {
  std::vector<double> latency_ms;
  double seconds = 0;
};

class CountingApp : public desktop::App {
 public:
  std::shared_ptr<desktop::Window> get_window(std::string_view) override { return nullptr; }
  base::Status emit(std::string_view, const desktop::Json& payload) override {
    int64_t arrived = now_ns();
    const auto& content = payload.at("content").get_ref<const std::string&>();
    latencies.push_back(static_cast<double>(arrived - stamp_of(content)) / 1e6);
    return {};
  }
  base::Status request_exit(int) override { return {}; }
  void post(std::function<void()> fn) override { fn(); }
  // The run ends before any timer would fall due.
  void post_after(std::chrono::milliseconds, std::function<void()>) override {}
  void spawn(std::function<void()> task) override { task(); }
  std::vector<double> latencies;
};

fakes::ChatScript fast_script() {
  fakes::ChatScript script;
  script.writer = [](const std::function<bool(std::string_view)>& write) {
    for (size_t i = 0; i < kLines; ++i) {
      std::string line = fakes::data_line(fmt::format("t{}", now_ns()));
      if (!write(line)) return;
    }
    write(fakes::kDoneLine);
  };
  return script;
}

Sample run_ours(fakes::FakeBackend& backend, platform::CredentialStore& store) {
  backend.push_chat(fast_script());
  CountingApp app;
  app.latencies.reserve(kLines);
  auto start = Clock::now();
  auto reply = ai::ask_ai(app, store, {{"user", "bench"}}, "bench/model");
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!reply) fmt::print(stderr, "ours failed: {}\n", reply.error());
  return {std::move(app.latencies), seconds};
}

// A bare reader: libcurl, a byte buffer, split at line feeds, nothing else.
struct BareReader {
  std::string buffer;
  std::vector<double> latencies;
  static size_t on_data(char* data, size_t size, size_t count, void* self) {
    auto& r = *static_cast<BareReader*>(self);
    int64_t arrived = now_ns();
    r.buffer.append(data, size * count);
    size_t start = 0;
    for (size_t lf; (lf = r.buffer.find('\n', start)) != std::string::npos; start = lf + 1) {
      std::string_view line(r.buffer.data() + start, lf - start);
      if (line.find("\"t") != std::string_view::npos)
        r.latencies.push_back(
            static_cast<double>(arrived - stamp_of(line.substr(line.find("\"t") + 1))) / 1e6);
    }
    r.buffer.erase(0, start);
    return size * count;
  }
};

Sample run_bare(fakes::FakeBackend& backend) {
  backend.push_chat(fast_script());
  BareReader reader;
  reader.latencies.reserve(kLines);
  CURL* curl = curl_easy_init();
  std::string url = backend.base_url() + "/chat";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Authorization: Bearer bench");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &BareReader::on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reader);
  auto start = Clock::now();
  CURLcode rc = curl_easy_perform(curl);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (rc != CURLE_OK) fmt::print(stderr, "bare failed: {}\n", curl_easy_strerror(rc));
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return {std::move(reader.latencies), seconds};
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t index = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[index];
}

}  // namespace

int main() {
  auth::init_http();
  for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(name);
  fakes::FakeBackend backend;
  if (!backend.running()) {
    fmt::print(stderr, "the fake backend could not start\n");
    return 1;
  }
  setenv("LUMVO_BACKEND_URL", backend.base_url().c_str(), 1);
  platform::FakeCredentialStore store;
  (void)auth::save_session(store, "bench");

  (void)run_bare(backend);  // warm-up: connections, allocations
  (void)run_ours(backend, store);

  std::vector<double> ours_lat, bare_lat;
  double ours_s = 0, bare_s = 0;
  size_t ours_n = 0, bare_n = 0;
  for (int i = 0; i < kRuns; ++i) {
    auto b = run_bare(backend);
    auto o = run_ours(backend, store);
    bare_n += b.latency_ms.size();
    ours_n += o.latency_ms.size();
    bare_s += b.seconds;
    ours_s += o.seconds;
    bare_lat.insert(bare_lat.end(), b.latency_ms.begin(), b.latency_ms.end());
    ours_lat.insert(ours_lat.end(), o.latency_ms.begin(), o.latency_ms.end());
  }

  double o50 = percentile(ours_lat, 0.50), o99 = percentile(ours_lat, 0.99);
  double b50 = percentile(bare_lat, 0.50), b99 = percentile(bare_lat, 0.99);
  double ours_rate = static_cast<double>(ours_n) / ours_s;
  double bare_rate = static_cast<double>(bare_n) / bare_s;
  fmt::print("stream pieces: {} per run, {} runs (ours received {}, bare {})\n", kLines, kRuns,
             ours_n, bare_n);
  fmt::print("latency write->sink p50: ours {:.3f} ms, bare {:.3f} ms, added {:.3f} ms\n", o50, b50,
             o50 - b50);
  fmt::print(
      "latency write->sink p99: ours {:.3f} ms, bare {:.3f} ms, added {:.3f} ms (target <= 0.5)\n",
      o99, b99, o99 - b99);
  fmt::print(
      "throughput: ours {:.0f} pieces/s, bare {:.0f} pieces/s, ratio {:.2f} (target >= 0.8)\n",
      ours_rate, bare_rate, ours_rate / bare_rate);
  bool ok = ours_n == kLines * kRuns && bare_n == kLines * kRuns;
  return ok ? 0 : 1;
}
