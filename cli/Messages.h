// One place that turns a result code, or a file the module refused, into the
// sentence the command prints.
#pragma once

#include <cstdint>
#include <string>

namespace tgacli {

std::string DescribeResult(int16_t code);

struct Refusal;
// Why an open failed with `code`: the host's own reason when it has one, else
// the refusal the command predicted from the file when the codes agree, else
// the code's sentence.
std::string RefusalReason(int16_t code, const std::string& hostError, const Refusal& predicted);

// Why the module refused to open `path` with `code`: the host's own reason
// when it has one; else what the path is when it is no file; else the first
// refusal the command finds in the file itself (the header, the areas, the
// image data); else the code's sentence.
std::string OpenRefusalReason(const std::string& path, int16_t code, const std::string& hostError);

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
