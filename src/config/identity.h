#pragma once
// Who the program is: the constants every other part of the configuration and
// the per-user folder name derive from.

#include <string_view>

#include "config/version.h"

namespace config {

inline constexpr std::string_view kProductName = "Lumvo";
inline constexpr std::string_view kVersionText = "1.0.32";
inline constexpr std::string_view kIdentifier = "com.lumvo";

// The origin our own URI scheme serves the page from; the page's command
// channel lives on the same origin.
inline constexpr std::string_view kIpcOrigin = "lumvo://localhost";

// Development server and front-end folder of the page build. The program
// always serves the embedded page; these document where it came from.
inline constexpr std::string_view kDevUrl = "http://localhost:5301/";
inline constexpr std::string_view kFrontendDist = "../dist";

static_assert(parse_version(kVersionText).has_value(), "package version must be MAJOR.MINOR.PATCH");

}  // namespace config
