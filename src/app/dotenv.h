#pragma once
// Loading a ".env" file into the environment at start.

#include <filesystem>
#include <optional>

namespace app {

// The first ".env" from `start` upwards; nullopt when none is found or a
// folder cannot be looked at (for a reason other than the file's absence).
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Sets each KEY=VALUE of the file that is not already set to valid text;
// stops at the first line that cannot be parsed, or whose variable would not
// fit in one environment string of a started program (128 KiB with its NUL).
// Silent in every case.
void load_dotenv_file(const std::filesystem::path& file);

// Both, from the current working folder.
void load_dotenv();

}  // namespace app
