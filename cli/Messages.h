// One place that turns a result code, or a file the module refused, into the
// sentence the command prints.
#pragma once

#include <cstdint>
#include <string>

namespace tgacli {

std::string DescribeResult(int16_t code);

struct TgaReading;
// Why the module refused to open a file with `code`: the host's own reason
// when it has one; else, for a refusal of the file itself, the command's
// reading of it (ReadTga) put into words when it finds the same refusal;
// else the code's sentence.
std::string RefusalReason(int16_t code, const std::string& hostError, const TgaReading& reading);

class Reporter;
// Says why `file` was refused (the host's own reason when it has one, else
// the code's sentence), with the code itself when `verbose`, and returns the
// exit code: cancelled or refused.
int Refused(Reporter& report, const std::string& file, int16_t code, const std::string& hostError,
            bool verbose = false);

}  // namespace tgacli
