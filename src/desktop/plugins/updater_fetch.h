#pragma once
// One GET on the program's HTTP client for the updater, with its body handed
// to a sink and a cap on its size.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/types.h"

namespace desktop::plugins::updater {

// A sink answers an error text to stop the transfer.
using BodySink = std::function<Status(std::string_view piece)>;

// Succeeds only for a 200 answer whose whole body reached the sink. The
// error names the URL (transport failures in the client's own words).
Status fetch(const std::string& url, std::size_t max_bytes, const BodySink& sink);

}  // namespace desktop::plugins::updater
