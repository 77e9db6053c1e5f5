#pragma once
// The history key as text: 64 hexadecimal digits of a 256-bit random value.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/types.h"

namespace db {

// Where new keys come from: `count` bytes of the system's random source.
using RandomSource = std::function<base::Result<std::vector<uint8_t>>(size_t count)>;

// Exactly 64 ASCII hexadecimal digits, either case.
bool is_db_key(std::string_view secret);

// A new key in lower-case digits, from 32 random bytes.
base::Result<std::string> make_db_key(const RandomSource& random);

}  // namespace db
