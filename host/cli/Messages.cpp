/*
 * Maps result codes, from both the module interface and the plug-in library, to sentences, and
 * prints refusals on stderr. Refused builds on DescribeResult and also picks the exit code, so
 * callers can return its value directly.
 */
#include "host/cli/Messages.h"

#include <iostream>

#include "host/cli/ExitCodes.h"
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
    // An unlisted code still yields a sentence with its number, so the text is never empty.
    default:
      return "the module reported error " + std::to_string(code);
  }
}

int Refused(const std::string& file, int16_t code, const std::string& hostError) {
  // Cancelling is the user's choice, so it prints no code or reason, even if the host supplied
  // one.
  if (code == ResultUserCanceled) {
    std::cerr << "targa: " << file << ": cancelled\n";
    return kExitCancelled;
  }
  // The number is printed beside the host's reason too, since that text alone would hide which
  // code came back.
  std::cerr << "targa: " << file << ": " << (hostError.empty() ? DescribeResult(code) : hostError)
            << " (code " << code << ")\n";
  return kExitRefused;
}

}  // namespace tgacli
