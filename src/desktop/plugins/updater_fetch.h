#pragma once
// One GET on the program's HTTP client for the updater, with its body handed
// to a sink and a cap on its size.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/types.h"

namespace desktop::plugins::updater {

// A sink answers an error text to stop the transfer.
using BodySink = std::function<base::Status(std::string_view piece)>;

// Succeeds only for a 200 answer whose whole body reached the sink. The
// error names the URL (transport failures in the client's own words). Plain
// http, redirects included, only with `allow_http` (the loopback test override);
// a connection or transfer that stalls for `stall` fails rather than waiting on.
base::Status fetch(const std::string& url, std::size_t max_bytes, const BodySink& sink,
                   bool allow_http, std::chrono::milliseconds stall);

}  // namespace desktop::plugins::updater
