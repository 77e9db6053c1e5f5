// The fake backend as a program, for end-to-end runs and for trying the host
// by hand: prints its port on the first line of standard output, then serves
// until SIGINT or SIGTERM.
//
//   lumvo-fake-backend [--port N] [--token T] [--tls-cert F --tls-key F]
//     [--me-status N] [--me-body JSON] [--chat-status N] [--chat-body TEXT]
//     [--chat-words "one two …"] [--chat-delay-ms N] [--chat-no-done]
//     [--chat-split-utf8] [--chat-cut-off] [--chat-stall] [--deepgram-status N]
//     [--deepgram-body JSON] [--require-token] [--chat-log FILE] [--chat-report-pieces]
//
// --chat-stall: every reply sends its first word, then nothing, and keeps the
// connection open until the backend stops.
//
// --chat-report-pieces: after the port line, one line "piece <n> <ms>" as the
// n-th piece of each streamed answer is written (ms since the Unix epoch, the
// clock of a page's Date.now()), for benchmarks that time the way to the screen.

#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_backend.h"

namespace {

void usage() {
  std::cerr << "usage: lumvo-fake-backend [--port N] [--token T] [--tls-cert F --tls-key F]\n"
               "  [--me-status N] [--me-body JSON] [--chat-status N] [--chat-body TEXT]\n"
               "  [--chat-words WORDS] [--chat-delay-ms N] [--chat-no-done] [--chat-split-utf8]\n"
               "  [--chat-cut-off] [--chat-stall] [--deepgram-status N] [--deepgram-body JSON]\n"
               "  [--require-token] [--chat-log FILE] [--chat-report-pieces]\n";
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string w;
  bool first = true;
  while (in >> w) {
    words.push_back(first ? w : " " + w);
    first = false;
  }
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  std::string token = "fake-session-token";
  std::optional<fakes::FakeBackend::Tls> tls;
  std::optional<int> me_status, chat_status, deepgram_status;
  std::optional<std::string> me_body, chat_body, deepgram_body;
  std::string words = "Hello from the fake backend.";
  int delay_ms = 30;
  bool done = true, split_utf8 = false, cut_off = false, stall = false, require_token = false;
  bool report_pieces = false;
  int port_wanted = 0;
  std::string chat_log;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    auto number = [&]() {
      std::string v = value();
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (!end || *end) {
        usage();
        std::exit(2);
      }
      return static_cast<int>(n);
    };
    if (arg == "--port")
      port_wanted = number();
    else if (arg == "--token")
      token = value();
    else if (arg == "--tls-cert")
      (tls ? *tls : tls.emplace()).cert_file = value();
    else if (arg == "--tls-key")
      (tls ? *tls : tls.emplace()).key_file = value();
    else if (arg == "--me-status")
      me_status = number();
    else if (arg == "--me-body")
      me_body = value();
    else if (arg == "--chat-status")
      chat_status = number();
    else if (arg == "--chat-body")
      chat_body = value();
    else if (arg == "--chat-words")
      words = value();
    else if (arg == "--chat-delay-ms")
      delay_ms = number();
    else if (arg == "--chat-no-done")
      done = false;
    else if (arg == "--chat-split-utf8")
      split_utf8 = true;
    else if (arg == "--chat-cut-off")
      cut_off = true;
    else if (arg == "--chat-stall")
      stall = true;
    else if (arg == "--deepgram-status")
      deepgram_status = number();
    else if (arg == "--deepgram-body")
      deepgram_body = value();
    else if (arg == "--require-token")
      require_token = true;
    else if (arg == "--chat-log")
      chat_log = value();
    else if (arg == "--chat-report-pieces")
      report_pieces = true;
    else {
      usage();
      return 2;
    }
  }
  if (port_wanted < 0 || port_wanted > 65535) {
    usage();
    return 2;
  }

  // Block the stop signals before any thread exists; main waits for them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  fakes::FakeBackend backend(tls, port_wanted);
  if (!backend.running()) {
    std::cerr << "lumvo-fake-backend: could not listen on 127.0.0.1\n";
    return 1;
  }
  backend.set_signin_token(token);
  if (require_token) backend.set_valid_token(token);
  if (!chat_log.empty()) backend.set_chat_log(chat_log);
  if (me_status || me_body)
    backend.set_me(me_status.value_or(200), me_body.value_or(R"({"email":"user@example.test"})"));
  if (deepgram_status || deepgram_body)
    backend.set_deepgram(deepgram_status.value_or(200),
                         deepgram_body.value_or(R"({"expires_in":60,"key":"k","model":"nova-2"})"));

  fakes::ChatScript script;
  if (chat_status && (*chat_status < 200 || *chat_status > 299)) {
    script.status = *chat_status;
    script.content_type = "text/plain";
    script.steps.push_back({chat_body.value_or("backend failure"), {}, {}});
  } else if (chat_body) {
    script.content_type = "application/json";
    script.steps.push_back({*chat_body, {}, {}});
  } else {
    script = fakes::words_script(split_words(words), done, std::chrono::milliseconds(delay_ms));
    if (split_utf8) {
      // "é" with its two bytes in two pieces.
      std::string line = fakes::data_line("\xC3\xA9");
      auto cut = line.find('\xC3') + 1;
      script.steps.insert(script.steps.begin(),
                          {{line.substr(0, cut), std::chrono::milliseconds(delay_ms), {}},
                           {line.substr(cut), std::chrono::milliseconds(delay_ms), {}}});
    }
  }
  if (report_pieces) {
    for (size_t i = 0; i < script.steps.size(); ++i)
      script.steps[i].before = [i] {
        using namespace std::chrono;
        auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        std::printf("piece %zu %lld\n", i, static_cast<long long>(ms));
        std::fflush(stdout);
      };
  }
  script.cut_off = cut_off;
  if (stall) {
    script.steps.resize(std::min<size_t>(script.steps.size(), 1));
    script.hold = true;
  }
  backend.set_default_chat(script);

  std::cout << backend.port() << std::endl;

  int signal = 0;
  sigwait(&stop_signals, &signal);
  backend.stop();
  return 0;
}
