#pragma once
// Small services of the operating system.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Bytes from the system's random source.
std::expected<std::vector<uint8_t>, std::string> random_bytes(size_t count);

// The per-user application folder: $XDG_DATA_HOME (default ~/.local/share)
// joined with `app_id`. Not created here.
std::expected<std::filesystem::path, std::string> data_dir(std::string_view app_id);

// Sets the process's environment variable `name` to `value`, replacing any
// value it had. Not safe while another thread reads the environment.
void set_environment_variable(const std::string& name, const std::string& value);

}  // namespace platform
