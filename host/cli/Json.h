// JSON text for what the command prints with --json.
#pragma once

#include <string>

namespace tgacli {

// `s` as a JSON string, quotes included.
std::string JsonString(const std::string& s);

}  // namespace tgacli
