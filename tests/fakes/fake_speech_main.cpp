// lumvo-fake-speech: the fake live-transcription service as a program, for
// end-to-end runs. Prints "ws://127.0.0.1:PORT" and serves until stdin closes.
//   --port N            listen on N (default: a free port)
//   --refuse STATUS     answer every upgrade with this HTTP status
//   --message JSON      a result message to send (repeatable, in order)
//   --delay-ms N        wait before each message (default 300)
//   --after-audio N     send the first message once N audio bytes arrived
//   --close | --drop | --reset  after the messages: close the websocket, cut the
//                       connection, or abort it with a reset

#include <cstdio>
#include <iostream>
#include <string>

#include "fake_speech.h"

int main(int argc, char** argv) {
  int port = 0;
  fakes::SpeechScript script;
  std::chrono::milliseconds delay{300};
  size_t after_audio = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "missing value for %s\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    try {
      if (arg == "--port")
        port = std::stoi(value());
      else if (arg == "--refuse")
        script.refuse_status = std::stoi(value());
      else if (arg == "--message")
        script.steps.push_back({value(), {}, 0});
      else if (arg == "--delay-ms")
        delay = std::chrono::milliseconds(std::stoi(value()));
      else if (arg == "--after-audio")
        after_audio = std::stoul(value());
      else if (arg == "--close")
        script.end = fakes::SpeechEnd::Close;
      else if (arg == "--drop")
        script.end = fakes::SpeechEnd::Drop;
      else {
        std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
        return 2;
      }
    } catch (const std::exception&) {
      std::fprintf(stderr, "bad value for %s\n", arg.c_str());
      return 2;
    }
  }
  for (auto& step : script.steps) step.delay = delay;
  if (!script.steps.empty()) script.steps.front().after_audio_bytes = after_audio;

  fakes::FakeSpeechService service(port);
  if (service.port() == 0) {
    std::fprintf(stderr, "could not listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  service.set_script(std::move(script));
  std::printf("%s\n", service.url().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
