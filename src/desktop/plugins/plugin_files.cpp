/*
 * Reads whole files and confines names given by a page to a base folder, returning error texts
 * instead of throwing. read_file_if_exists tells a missing file apart from one that cannot be
 * read; path_inside splits the name on "/" and refuses it at the first bad component.
 */
#include "desktop/plugins/plugin_files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace desktop::plugins {

namespace {

std::string errno_text(std::string_view what, const std::filesystem::path& path) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

}  // namespace

base::Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& file) {
  std::error_code ec;
  // The error_code form does not throw; a missing file is not an error and yields an empty
  // optional.
  auto status = std::filesystem::status(file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return base::fail(fmt::format("cannot read {}: {}", file.string(), ec.message()));
  if (!std::filesystem::exists(status)) return std::optional<std::string>{};
  if (std::filesystem::is_directory(status))
    return base::fail(fmt::format("cannot read {}: it is a folder", file.string()));
  std::ifstream in(file, std::ios::binary);
  if (!in) return base::fail(errno_text("cannot read", file));
  std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return base::fail(errno_text("cannot read", file));
  return std::optional<std::string>(std::move(data));
}

base::Result<std::filesystem::path> path_inside(const std::filesystem::path& base,
                                                std::string_view relative) {
  auto refuse = [&](std::string_view why) {
    return base::fail(fmt::format("invalid store path \"{}\": {}", relative, why));
  };
  if (relative.empty()) return refuse("empty");
  if (relative.find('\0') != std::string_view::npos) return refuse("contains a NUL character");
  if (relative.front() == '/' || relative.front() == '\\')
    return refuse("must be a relative name inside the data folder");
  // Checked up front because the split below would meet a trailing "/" as an empty last component
  // and give a less clear reason.
  if (relative.back() == '/') return refuse("names a folder");
  std::filesystem::path joined = base;
  size_t start = 0;
  // Runs once per component, including the last: "a/b.json" yields "a" then "b.json", after which
  // start passes the end; "a//b" stops at its empty component.
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view part = relative.substr(start, end - start);
    if (part == "..") return refuse("must not leave the data folder");
    if (part.empty() || part == ".") return refuse("has an empty or \".\" component");
    joined /= std::string(part);
    start = end + 1;
  }
  return joined;
}

}  // namespace desktop::plugins
