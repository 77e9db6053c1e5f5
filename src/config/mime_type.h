/*
 * Compares the path's final suffix, ignoring case, against a fixed table of eighteen lowercase
 * extensions; with a constant argument the lookup can happen while compiling.
 */
#pragma once
// The content type of a served file, from its name's extension. Shared by the
// asset packer (which stores it) and the tests.

#include <array>
#include <string_view>
#include <utility>

namespace config {

constexpr std::string_view mime_type_for_path(std::string_view path) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes = {{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  size_t slash = path.rfind('/');
  // Only the last path segment is searched for a dot, so "/v1.2/readme" has no extension and gets
  // the default type.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // The extension keeps its dot: "photo.JPG" gives ".JPG", and a name ending in a dot gives ".",
  // which matches no entry.
  std::string_view ext = name.substr(dot);
  for (const auto& [suffix, type] : kTypes) {
    if (ext.size() != suffix.size()) continue;
    bool same = true;
    for (size_t i = 0; i < ext.size(); ++i) {
      char c = ext[i];
      // Only the text side is lowered because every table suffix is already lowercase, so ".JPG"
      // matches ".jpg".
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != suffix[i]) same = false;
    }
    if (same) return type;
  }
  return "application/octet-stream";
}

}  // namespace config
