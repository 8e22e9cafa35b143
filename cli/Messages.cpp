#include "cli/Messages.h"

#include "cli/ExitCodes.h"
#include "cli/Reporter.h"
#include "cli/files/Limits.h"
#include "inspect/Reading.h"
#include "interface/Results.h"
#include "platform/pluginlib/PluginLib.h"

namespace tgacli {

std::string DescribeResult(int16_t code) {
  switch (code) {
    case ResultOk:
      return "done";
    case ResultBadParameters:
      return "the file holds a kind of TGA image this module does not open "
             "(an unsupported image type, pixel depth or colour map), or the request was invalid";
    case ResultCannotRead:
      return "the file is damaged or truncated: its header, colour map, areas or image data "
             "do not add up";
    case ResultMemoryFull:
      return "there is not enough memory";
    case ResultUserCanceled:
      return "cancelled";
    case ResultDialogsUnavailable:
      return "the dialog support of the host is unavailable";
    case ResultFileBounds:
      return "a file position would pass the 2 GiB limit of the format's 32-bit offsets";
    case PluginLibDiskFull:
      return "the disk is full";
    case PluginLibIoError:
      return "the file could not be read or written (an I/O error)";
    case PluginLibBadPosition:
      return "the file could not be positioned";
    case PluginLibFileTooLarge:
      return "the file would be larger than the system lets this process write";
    default:
      return "the module reported error " + std::to_string(code);
  }
}

std::string RefusalReason(int16_t code, const std::string& hostError, const TgaReading& reading) {
  if (!hostError.empty()) return hostError;
  if (code != ResultCannotRead && code != ResultBadParameters) return DescribeResult(code);
  if (reading.failed) return DescribeResult(PluginLibIoError);
  // The reading's more exact reason is used only if it arrived at the same code as the module;
  // otherwise it would explain a different refusal.
  return reading.refusal.code == code ? reading.refusal.reason : DescribeResult(code);
}

int Refused(Reporter& report, const std::string& file, int16_t code, const std::string& hostError,
            bool verbose) {
  if (code == ResultUserCanceled) {
    report.Error(file, "cancelled");
    return kExitCancelled;
  }
  // A batch runs a job that ran out of memory beside others once more, alone.
  if (code == ResultMemoryFull) NoteShortage();
  const std::string reason = hostError.empty() ? DescribeResult(code) : hostError;
  report.Error(file, verbose ? reason + " (code " + std::to_string(code) + ")" : reason);
  return kExitRefused;
}

}  // namespace tgacli
