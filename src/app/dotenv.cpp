#include "app/dotenv.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "base/utf8.h"
#include "platform/system.h"

namespace app {

namespace {

// The kernel refuses to start a program when one "KEY=VALUE" string of its
// environment, with its terminating NUL, is longer than this (MAX_ARG_STRLEN,
// 32 pages); the web engine's helper processes inherit ours.
constexpr size_t kMaxEnvironmentString = 128 * 1024;

bool is_key_char(char c, bool first) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '.' ||
         (!first && c >= '0' && c <= '9');
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// One line: blank, comment, or [export] KEY=VALUE with an optional quoted
// value ('…' literal, "…" with \n \t \" \\ escapes) or an unquoted value
// ending at " #". nullopt: cannot be parsed; an empty key: nothing to set.
std::optional<std::pair<std::string, std::string>> parse_line(std::string_view raw) {
  std::string_view line = trim(raw);
  if (line.empty() || line.front() == '#') return std::pair<std::string, std::string>{};
  if (line.starts_with("export ")) line = trim(line.substr(7));
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = trim(line.substr(0, eq));
  if (key.empty()) return std::nullopt;
  for (size_t i = 0; i < key.size(); ++i)
    if (!is_key_char(key[i], i == 0)) return std::nullopt;
  std::string_view rest = trim(line.substr(eq + 1));
  std::string value;
  if (!rest.empty() && (rest.front() == '\'' || rest.front() == '"')) {
    char quote = rest.front();
    size_t i = 1;
    bool closed = false;
    for (; i < rest.size(); ++i) {
      char c = rest[i];
      if (c == quote) {
        closed = true;
        break;
      }
      if (quote == '"' && c == '\\' && i + 1 < rest.size()) {
        char e = rest[++i];
        value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
      } else {
        value += c;
      }
    }
    if (!closed) return std::nullopt;
    std::string_view after = trim(rest.substr(i + 1));
    if (!after.empty() && after.front() != '#') return std::nullopt;
  } else {
    size_t hash = rest.find(" #");
    value = std::string(trim(rest.substr(0, hash)));
  }
  return std::pair<std::string, std::string>{std::string(key), value};
}

}  // namespace

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start) {
  std::filesystem::path dir = start;
  for (;;) {
    std::error_code ec;
    auto candidate = dir / ".env";
    auto status = std::filesystem::status(candidate, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::nullopt;
    // Only a file counts: a folder called ".env" (a virtual environment,
    // say) does not stop the search.
    if (!ec && std::filesystem::is_regular_file(status)) return candidate;
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

void load_dotenv_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // A line that is not UTF-8 is a bad line: the ones before it stay set.
    if (!base::is_utf8(line)) return;
    auto parsed = parse_line(line);
    if (!parsed) return;
    if (parsed->first.empty()) continue;
    if (parsed->first.size() + 1 + parsed->second.size() + 1 > kMaxEnvironmentString) return;
    const char* existing = std::getenv(parsed->first.c_str());
    if (existing && base::is_utf8(existing)) continue;
    platform::set_environment_variable(parsed->first, parsed->second);
  }
}

void load_dotenv() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return;
  if (auto file = find_dotenv(cwd)) load_dotenv_file(*file);
}

}  // namespace app
