#pragma once

#include <string>

namespace net {

// A response status as error texts show it: "404 Not Found", or the code and
// "<unknown status code>". The phrase is ours, never the response's.
std::string status_text(long code);

}  // namespace net
