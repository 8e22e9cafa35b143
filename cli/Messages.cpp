#include "cli/Messages.h"

#include <iostream>

#include "cli/ExitCodes.h"
#include "cli/files/Limits.h"
#include "inspect/FileFacts.h"
#include "inspect/ImageScan.h"
#include "inspect/Refusals.h"
#include "inspect/TextFields.h"
#include "interface/Results.h"
#include "platform/pluginlib/PluginLib.h"

namespace tgacli {

namespace {

int Print(const std::string& file, int16_t code, const std::string& reason, bool verbose) {
  if (code == ResultUserCanceled) {
    std::cerr << "targa: " << Printable(file) << ": cancelled\n";
    return kExitCancelled;
  }
  std::cerr << "targa: " << Printable(file) << ": " << reason;
  if (verbose) std::cerr << " (code " << code << ")";
  std::cerr << "\n";
  return kExitRefused;
}

}  // namespace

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

std::string OpenRefusalReason(const std::string& path, int16_t code, const std::string& hostError) {
  if (code == ResultUserCanceled) return DescribeResult(code);
  InputFile input;
  std::string error;
  if (!input.Open(path, &error)) {
    if (input.kind() != InputKind::Missing || hostError.empty()) return error;
    return hostError;
  }
  if (!hostError.empty()) return hostError;
  // Only these two refusals are ever predicted from a file.
  if (code != ResultCannotRead && code != ResultBadParameters) return DescribeResult(code);
  FileFacts facts;
  facts.kind = InputKind::File;
  if (!ReadFacts(input.reader(), &facts)) return DescribeResult(PluginLibIoError);
  const ImageScan scan = ScanImage(input.reader(), facts);
  const Refusal refusal = PredictRefusal(facts, scan);
  if (input.reader().failed()) return DescribeResult(PluginLibIoError);
  return RefusalReason(code, hostError, refusal);
}

std::string RefusalReason(int16_t code, const std::string& hostError, const Refusal& predicted) {
  if (!hostError.empty()) return hostError;
  return predicted.code == code ? predicted.reason : DescribeResult(code);
}

int Refused(const std::string& file, int16_t code, const std::string& hostError, bool verbose) {
  // A batch runs a job that ran out of memory beside others once more, alone.
  if (code == ResultMemoryFull) NoteShortage();
  return Print(file, code, hostError.empty() ? DescribeResult(code) : hostError, verbose);
}

}  // namespace tgacli
