// One place that turns a result code into the sentence the command prints.
#pragma once

#include <cstdint>
#include <string>

namespace tgacli {

std::string DescribeResult(int16_t code);

// Prints why `file` was refused (the host's own reason when it has one, else
// the code's sentence) and returns the exit code: cancelled or refused.
int Refused(const std::string& file, int16_t code, const std::string& hostError);

}  // namespace tgacli
