#pragma once

#include <optional>
#include <string>

namespace morvex::local_computer {

// The absolute path with links and ".." resolved; nullopt when the path does
// not exist (or holds a NUL byte).
std::optional<std::string> canonical(const std::string& path);

}  // namespace morvex::local_computer
