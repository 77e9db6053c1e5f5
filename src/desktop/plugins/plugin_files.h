#pragma once
// Small file helpers the plugins share: whole-file reads and confinement of
// page-given names to one folder. Crash-safe writes are the platform's
// (platform/files.h).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/types.h"

namespace desktop::plugins {

// The file's bytes, nullopt when it does not exist, an error text otherwise.
base::Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& file);

// `base` joined with `relative` when `relative` is a plain relative name: not
// empty, not absolute, no ".." component, no empty or "." component, no NUL,
// not ending in "/". Anything else is refused with an error text.
base::Result<std::filesystem::path> path_inside(const std::filesystem::path& base,
                                                std::string_view relative);

}  // namespace desktop::plugins
