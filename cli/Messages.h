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

// Prints why `file` was refused (the host's own reason when it has one, else
// the code's sentence), with the code itself when `verbose`, and returns the
// exit code: cancelled or refused.
int Refused(const std::string& file, int16_t code, const std::string& hostError,
            bool verbose = false);

// Standard output (std::cout) through a buffer of the command's own that
// keeps the first write the system refused. Call before anything is printed.
void CheckStandardOutput();
// Flushes standard output before the command exits. When a write to it
// failed, says "targa: standard output: REASON" and returns 1 (`exitCode`
// when that already is a failure); a reader that went away (a closed pipe) is
// left unsaid, as the command's own choice to stop reading. Else `exitCode`.
int FinishStandardOutput(int exitCode);

}  // namespace tgacli
