// Host cost per streamed piece: the program's chat stream (ai::ask_ai up to
// its "ai-chunk" emit) beside a bare libcurl reader of the same stream (split
// at line feeds, each line's JSON parsed for its text), both reading one
// loopback server, the sides taking turns, in the same run.
//   Throughput: the server writes a prepared body of kBlastLines data lines
//   as fast as the socket takes it, so the readers, not the server, set the
//   rate; the server's own rate (the body drained unparsed) is printed beside
//   and must outrun both readers.
//   Latency: the server writes one line every kPacedInterval, each carrying
//   the instant of its write; from that write to the sink (p50, p99).
// Prints PASS/FAIL against the targets and exits 1 on a miss.

#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ai/stream_chat.h"
#include "auth/credentials.h"
#include "desktop/app.h"
#include "net/http_client.h"
#include "platform/credential_store_fake.h"
#include "platform/loopback_socket.h"

namespace {

int fd_of(const platform::Socket& socket) {
  return static_cast<int>(socket.native());
}

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kBlastLines = 200'000;  // ~11 MB of body: more than the caches hold
constexpr size_t kPacedLines = 2'000;
constexpr auto kPacedInterval = 500us;
constexpr int kRuns = 7;
constexpr int kBlastRuns = 11;
constexpr double kThroughputTarget = 0.8;  // ours / bare, at least
constexpr double kAddedP99Target = 0.5;    // ms, at most
constexpr double kServerMargin = 2.0;      // the server's rate over the faster reader's

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

std::string data_line(std::string_view content) {
  return fmt::format("data: {}\n",
                     nlohmann::json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump());
}

// "t<ns>" at the start of a paced line's text.
int64_t stamp_of(std::string_view text) {
  if (!text.starts_with('t')) return 0;
  return std::strtoll(std::string(text.substr(1, 20)).c_str(), nullptr, 10);
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One connection at a time on 127.0.0.1: reads a request (head and body),
// answers with the current mode's stream and closes.
class StreamServer {
 public:
  enum class Mode { Blast, Paced };

  StreamServer() {
    for (size_t i = 0; i < kBlastLines; ++i) blast_body_ += data_line(fmt::format("w{} ", i));
    blast_body_ += "data: [DONE]\n";
    platform::Socket fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_of(fd) < 0 || ::bind(fd_of(fd), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd_of(fd), 4) != 0 ||
        ::getsockname(fd_of(fd), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    listener_ = std::move(fd);
    thread_ = std::thread([this] { serve(); });
  }
  ~StreamServer() {
    stopping_ = true;
    ::shutdown(fd_of(listener_), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  bool running() const { return port_ != 0; }
  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }
  void set_mode(Mode mode) { mode_ = mode; }

 private:
  void serve() {
    while (!stopping_) {
      platform::Socket client(::accept(fd_of(listener_), nullptr, nullptr));
      if (fd_of(client) < 0) return;
      int one = 1;
      ::setsockopt(fd_of(client), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (!read_request(fd_of(client))) continue;
      if (mode_ == Mode::Blast) {
        send_all(fd_of(client), fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                            "Content-Length: {}\r\nConnection: close\r\n\r\n",
                                            blast_body_.size()));
        send_all(fd_of(client), blast_body_);
      } else {
        // No length: the body ends when the connection closes.
        send_all(fd_of(client),
                 "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
        const auto start = Clock::now();
        for (size_t i = 0; i < kPacedLines; ++i) {
          std::this_thread::sleep_until(start + i * kPacedInterval);
          if (!send_all(fd_of(client), data_line(fmt::format("t{}", now_ns())))) break;
        }
        send_all(fd_of(client), "data: [DONE]\n");
      }
      ::shutdown(fd_of(client), SHUT_WR);
      char drain[256];
      while (::recv(fd_of(client), drain, sizeof drain, 0) > 0) {
      }
    }
  }

  static bool read_request(int fd) {
    std::string request;
    char buffer[4096];
    size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      request.append(buffer, static_cast<size_t>(n));
      head_end = request.find("\r\n\r\n");
    }
    size_t body = 0;
    std::string lower(request, 0, head_end);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (auto at = lower.find("content-length:"); at != std::string::npos)
      body = std::strtoul(lower.c_str() + at + 15, nullptr, 10);
    while (request.size() < head_end + 4 + body) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      request.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  std::string blast_body_;
  platform::Socket listener_;
  uint16_t port_ = 0;
  std::atomic<Mode> mode_{Mode::Blast};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// CPU time of the calling thread: the reader's own work, whatever else runs.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Sample {
  size_t pieces = 0;
  double seconds = 0;
  double cpu_seconds = 0;
  std::vector<double> latency_ms;
};

// The sink of ours: counts the pieces and, for paced lines, their latency.
class CountingApp : public desktop::App {
 public:
  std::shared_ptr<desktop::Window> get_window(std::string_view) override { return nullptr; }
  base::Status emit(std::string_view, const desktop::Json& payload) override {
    const int64_t arrived = now_ns();
    ++pieces;
    const auto& content = payload.at("content").get_ref<const std::string&>();
    if (int64_t stamp = stamp_of(content)) latency_ms.push_back((arrived - stamp) / 1e6);
    return {};
  }
  base::Status request_exit(int) override { return {}; }
  void post(std::function<void()> fn) override { fn(); }
  // The run ends before any timer would fall due.
  void post_after(std::chrono::milliseconds, std::function<void()>) override {}
  desktop::Timer every(std::chrono::milliseconds, std::function<void()>) override { return {}; }
  desktop::Timer when_readable(int, std::function<void()>) override { return {}; }
  void spawn(std::function<void()> task) override { task(); }
  size_t pieces = 0;
  std::vector<double> latency_ms;
};

Sample run_ours(platform::CredentialStore& store) {
  CountingApp app;
  app.latency_ms.reserve(kPacedLines);
  const auto start = Clock::now();
  const double cpu = thread_cpu_seconds();
  auto reply = ai::ask_ai(app, store, {{"user", "bench"}}, "bench/model");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!reply) fmt::print(stderr, "ours failed: {}\n", reply.error());
  return {app.pieces, seconds, thread_cpu_seconds() - cpu, std::move(app.latency_ms)};
}

// The bare reader: libcurl, a byte buffer split at line feeds, each "data:"
// line's JSON parsed and its text taken, nothing else.
struct BareReader {
  std::string buffer;
  Sample sample;
  bool done = false;
  static size_t on_data(char* data, size_t size, size_t count, void* self) {
    auto& r = *static_cast<BareReader*>(self);
    r.buffer.append(data, size * count);
    size_t start = 0;
    for (size_t lf; (lf = r.buffer.find('\n', start)) != std::string::npos; start = lf + 1) {
      std::string_view line(r.buffer.data() + start, lf - start);
      if (!line.starts_with("data: ")) continue;
      line.remove_prefix(6);
      if (line == "[DONE]") {
        r.done = true;
        return 0;  // ends the transfer, as ours does at the end mark
      }
      auto value = nlohmann::json::parse(line, nullptr, false);
      if (value.is_discarded()) continue;
      const auto& text =
          value.at("choices").at(0).at("delta").at("content").get_ref<const std::string&>();
      const int64_t arrived = now_ns();
      ++r.sample.pieces;
      if (int64_t stamp = stamp_of(text)) r.sample.latency_ms.push_back((arrived - stamp) / 1e6);
    }
    r.buffer.erase(0, start);
    return size * count;
  }
};

Sample run_bare(const std::string& url) {
  BareReader reader;
  reader.sample.latency_ms.reserve(kPacedLines);
  CURL* curl = curl_easy_init();
  const std::string chat = url + "/chat";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Authorization: Bearer bench");
  curl_easy_setopt(curl, CURLOPT_URL, chat.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, R"({"messages":[{"content":"bench","role":"user"}]})");
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &BareReader::on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reader);
  const auto start = Clock::now();
  const double cpu = thread_cpu_seconds();
  const CURLcode rc = curl_easy_perform(curl);
  reader.sample.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  reader.sample.cpu_seconds = thread_cpu_seconds() - cpu;
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && reader.done))
    fmt::print(stderr, "bare failed: {}\n", curl_easy_strerror(rc));
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return std::move(reader.sample);
}

// The server alone: the body read and thrown away.
double drain_seconds(const std::string& url) {
  CURL* curl = curl_easy_init();
  const std::string chat = url + "/chat";
  curl_easy_setopt(curl, CURLOPT_URL, chat.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION,
      +[](char*, size_t size, size_t count, void*) { return size * count; });
  const auto start = Clock::now();
  const CURLcode rc = curl_easy_perform(curl);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  curl_easy_cleanup(curl);
  return rc == CURLE_OK ? seconds : -1;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double median(std::vector<double> v) {
  return percentile(std::move(v), 0.5);
}

const char* verdict(bool ok) {
  return ok ? "PASS" : "FAIL";
}

}  // namespace

int main() {
  net::init_http();
  for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(name);
  StreamServer server;
  if (!server.running()) {
    fmt::print(stderr, "the stream server could not start\n");
    return 1;
  }
  setenv("LUMVO_BACKEND_URL", server.url().c_str(), 1);
  platform::FakeCredentialStore store;
  (void)auth::save_session(store, "bench");
  bool complete = true;

  // Throughput, the sides taking turns; the first pair warms up.
  server.set_mode(StreamServer::Mode::Blast);
  std::vector<double> ours_rate, bare_rate, ratio, server_rate, ours_cpu_us, bare_cpu_us;
  for (int i = 0; i <= kBlastRuns; ++i) {
    Sample ours, bare;
    if (i % 2 == 0) {
      bare = run_bare(server.url());
      ours = run_ours(store);
    } else {
      ours = run_ours(store);
      bare = run_bare(server.url());
    }
    const double drained = drain_seconds(server.url());
    if (i == 0) continue;
    complete &= ours.pieces == kBlastLines && bare.pieces == kBlastLines && drained > 0;
    ours_rate.push_back(static_cast<double>(ours.pieces) / ours.seconds);
    bare_rate.push_back(static_cast<double>(bare.pieces) / bare.seconds);
    ratio.push_back(ours_rate.back() / bare_rate.back());
    server_rate.push_back(static_cast<double>(kBlastLines) / drained);
    ours_cpu_us.push_back(ours.cpu_seconds / static_cast<double>(kBlastLines) * 1e6);
    bare_cpu_us.push_back(bare.cpu_seconds / static_cast<double>(kBlastLines) * 1e6);
  }

  // Latency at a pace both keep up with.
  server.set_mode(StreamServer::Mode::Paced);
  std::vector<double> ours_latency, bare_latency, added_p99_runs;
  for (int i = 0; i < kRuns; ++i) {
    Sample ours, bare;
    if (i % 2 == 0) {
      bare = run_bare(server.url());
      ours = run_ours(store);
    } else {
      ours = run_ours(store);
      bare = run_bare(server.url());
    }
    complete &= ours.pieces == kPacedLines && bare.pieces == kPacedLines;
    // Within each run: a stall of the machine lands in one side's tail, not in the figure.
    added_p99_runs.push_back(percentile(ours.latency_ms, 0.99) - percentile(bare.latency_ms, 0.99));
    ours_latency.insert(ours_latency.end(), ours.latency_ms.begin(), ours.latency_ms.end());
    bare_latency.insert(bare_latency.end(), bare.latency_ms.begin(), bare.latency_ms.end());
  }

  const double throughput = median(ratio);
  const double fastest = std::max(median(ours_rate), median(bare_rate));
  const double margin = median(server_rate) / fastest;
  const double added_p99 = median(added_p99_runs);
  const bool throughput_ok = throughput >= kThroughputTarget;
  const bool server_ok = margin >= kServerMargin;
  const bool latency_ok = added_p99 <= kAddedP99Target;

  fmt::print(
      "stream throughput, {} pieces per run, {} runs: ours {:.0f} pieces/s, bare libcurl "
      "{:.0f} pieces/s, ratio {:.2f} (runs",
      kBlastLines, kBlastRuns, median(ours_rate), median(bare_rate), throughput);
  for (double r : ratio) fmt::print(" {:.2f}", r);
  fmt::print(") (target >= {}) {}\n", kThroughputTarget, verdict(throughput_ok));
  fmt::print("  reading thread's CPU per piece: ours {:.3f} us, bare {:.3f} us, ratio {:.2f}\n",
             median(ours_cpu_us), median(bare_cpu_us), median(ours_cpu_us) / median(bare_cpu_us));
  fmt::print("  server alone {:.0f} pieces/s, {:.1f} x the faster reader (needs >= {}) {}\n",
             median(server_rate), margin, kServerMargin, verdict(server_ok));
  fmt::print("stream latency write->sink, {} pieces every {} us, {} runs:\n", kPacedLines,
             kPacedInterval.count(), kRuns);
  fmt::print("  p50: ours {:.3f} ms, bare {:.3f} ms, added {:.3f} ms\n",
             percentile(ours_latency, 0.5), percentile(bare_latency, 0.5),
             percentile(ours_latency, 0.5) - percentile(bare_latency, 0.5));
  fmt::print("  p99: ours {:.3f} ms, bare {:.3f} ms; added within a run, median {:.3f} ms (runs",
             percentile(ours_latency, 0.99), percentile(bare_latency, 0.99), added_p99);
  for (double a : added_p99_runs) fmt::print(" {:.3f}", a);
  fmt::print(") (target <= {}) {}\n", kAddedP99Target, verdict(latency_ok));
  if (!complete) fmt::print("a side lost pieces or failed: FAIL\n");
  return complete && throughput_ok && server_ok && latency_ok ? 0 : 1;
}
