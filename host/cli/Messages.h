// One place that turns a result code into the sentence the command prints.
#pragma once

#include <cstdint>
#include <string>

namespace tgacli {

std::string DescribeResult(int16_t code);

}  // namespace tgacli
