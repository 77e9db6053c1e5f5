#pragma once
// The framework and plugin operations the page may call, named "area:op".

#include <span>
#include <string_view>

namespace config {

// Granted to both windows: 117 operations.
std::span<const std::string_view> granted_operations();

// The granted operations this build's framework implements; the rest answer
// with `not_provided_text`.
std::span<const std::string_view> provided_operations();

// Operations the framework knows but the page must never reach: the host does
// these itself, on its own commands and hotkeys.
std::span<const std::string_view> withheld_operations();

}  // namespace config
