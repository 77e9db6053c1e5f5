#include "base/json_parse.h"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace base {

namespace {

using Json = nlohmann::json;

// How much of the text read last an error shows: an unfinished string can
// be the whole input.
constexpr size_t kShownToken = 40;

// The reader's message without its "[json.exception.parse_error.101] " tag,
// and with the text it read last cut short.
std::string reader_words(const char* what) {
  std::string_view text(what);
  if (text.starts_with("[json.exception.")) {
    if (size_t end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  constexpr std::string_view kLastRead = "; last read: '";
  size_t start = text.find(kLastRead);
  if (start == std::string_view::npos) return std::string(text);
  start += kLastRead.size();
  size_t end = text.rfind("'; expected ");
  if (end == std::string_view::npos || end < start) end = text.rfind('\'');
  if (end < start || end - start <= kShownToken) return std::string(text);
  size_t cut = start + kShownToken;
  while (cut > start && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}…{}", text.substr(0, cut), text.substr(end));
}

// Builds the value from the reader's events, as the library's own builder
// does, and stops the read at the first container past the depth limit.
class LimitedBuilder {
 public:
  LimitedBuilder(size_t max_depth, const JsonKeyWatcher* on_key)
      : max_depth_(max_depth), on_key_(on_key) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(Json::number_integer_t value) { return put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
  bool string(Json::string_t& value) { return put(std::move(value)); }
  bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

  bool start_object(size_t) { return open(Json::object()); }
  bool start_array(size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    if (on_key_ && *on_key_) (*on_key_)(open_.size(), name);
    member_ = &(*open_.back())[std::move(name)];
    return true;
  }

  bool parse_error(size_t, const std::string&, const Json::exception& error) {
    error_ = reader_words(error.what());
    return false;
  }

  Json take_value() { return std::move(root_); }
  std::string take_error() { return std::move(error_).value_or("not JSON"); }

 private:
  // Where a new value goes: the top level, the end of the open array, or the
  // member named last. Containers further out only grow once the inner one
  // is closed, so the pointers in `open_` stay valid.
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    *member_ = std::move(value);
    return member_;
  }
  template <class V>
  bool put(V&& value) {
    place(Json(std::forward<V>(value)));
    return true;
  }
  bool open(Json container) {
    if (open_.size() >= max_depth_) {
      error_ = fmt::format("nested deeper than {} level{}", max_depth_, max_depth_ == 1 ? "" : "s");
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  const size_t max_depth_;
  const JsonKeyWatcher* on_key_;
  Json root_;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
  std::optional<std::string> error_;
};

std::expected<Json, std::string> parse_limited(std::string_view text, JsonLimits limits,
                                               const JsonKeyWatcher* on_key) {
  if (text.size() > limits.max_bytes)
    return std::unexpected(fmt::format("JSON text of {} bytes is over the limit of {} bytes",
                                       text.size(), limits.max_bytes));
  LimitedBuilder builder(limits.max_depth, on_key);
  // The reader keeps its own state on the heap, never on the stack, however
  // deep the text nests.
  if (!Json::sax_parse(text, &builder, Json::input_format_t::json, /*strict=*/true,
                       /*ignore_comments=*/false))
    return std::unexpected(builder.take_error());
  return builder.take_value();
}

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text, JsonLimits limits) {
  return parse_limited(text, limits, nullptr);
}

std::expected<Json, std::string> parse_json(std::string_view text, JsonLimits limits,
                                            const JsonKeyWatcher& on_key) {
  return parse_limited(text, limits, &on_key);
}

}  // namespace base
