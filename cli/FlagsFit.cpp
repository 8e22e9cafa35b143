#include "cli/FlagsFit.h"

#include <algorithm>
#include <iterator>

#include "cli/ModuleAccess.h"
#include "cli/OutputFormat.h"
#include "cli/Reporter.h"

namespace tgacli {

namespace {

int Usage(Reporter& report, const std::string& text) {
  report.Error(text);
  return kExitUsage;
}

}  // namespace

int FlagsFit(Reporter& report, const ConvertRequest& request, Format format,
             const std::string& output) {
  const SaveOptions& save = request.save;
  const std::string what = output.empty()
                               ? std::string("the batch writes ") + FormatName(format) + " files"
                               : output + " is written as " + FormatName(format);
  if (format == Format::Png) {
    std::string given;
    auto add = [&given](bool set, const char* flag) {
      if (set) given += (given.empty() ? "" : ", ") + std::string(flag);
    };
    add(save.depth != 0, "--depth");
    add(save.compress == 1, "--rle");
    add(save.compress == 0, "--no-rle");
    add(save.dialog, "--dialog");
    if (!given.empty())
      return Usage(report, given + ": " + what +
                               "; --depth, --rle, --no-rle and --dialog apply to TGA output");
    return kExitOk;
  }
  if (request.pngLevelGiven)
    return Usage(report, "--png-level: " + what + "; --png-level applies to PNG output");
  if (request.pngZlibGiven)
    return Usage(report, "--png-zlib: " + what + "; --png-zlib applies to PNG output");
  if (request.alpha == AlphaMode::Drop && save.depth == 32)
    return Usage(report,
                 "--alpha drop and --depth 32 contradict each other: 32 bits keep the alpha");
  if (request.alpha == AlphaMode::Keep && (save.depth == 16 || save.depth == 24))
    return Usage(report, "--alpha keep and --depth " + std::to_string(save.depth) +
                             " contradict each other: only 32 bits keep the alpha");
  return kExitOk;
}

namespace {

// What is wrong with the clicks `script` lists, "" when nothing: control
// ids of the options dialog separated by commas.
std::string DialogScriptProblem(const std::string& script) {
  static constexpr int kControls[] = {1001, 1002, 1003, 1004, 1, 2};
  const char* const kKnown = "1001 to 1003 the depths, 1004 the compression, 1 OK, 2 Cancel";
  size_t at = 0;
  while (!script.empty()) {
    const size_t comma = script.find(',', at);
    const std::string item =
        script.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (item.empty()) return "an empty item between its commas; give ids such as 1003,1004,1";
    const bool digits = item.find_first_not_of("0123456789") == std::string::npos;
    const int id = digits && item.size() <= 4 ? std::stoi(item) : -1;
    if (std::find(std::begin(kControls), std::end(kControls), id) == std::end(kControls))
      return "'" + item + "' is not a control of the options dialog (" + kKnown + ")";
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return "";
}

}  // namespace

int DialogScriptFits(Reporter& report, const ConvertRequest& request, bool batch, Format format) {
  const std::optional<std::string> script = DialogScript();
  if (!script) return kExitOk;
  if (kDialogsAreWindows)
    return Usage(report,
                 "TARGA_DIALOG_SCRIPT is set, but on Windows the options dialog is a window of "
                 "its own: unset it");
  // A click on no control of the dialog would cancel it without a word.
  if (const std::string problem = DialogScriptProblem(*script); !problem.empty())
    return Usage(report, "TARGA_DIALOG_SCRIPT: " + problem);
  const SaveOptions& save = request.save;
  const bool flags = save.depth != 0 || save.compress >= 0 || request.alpha == AlphaMode::Drop;
  const bool shown = !batch && format == Format::Tga &&
                     (save.dialog || (request.job == Job::Save && !flags && PersonAtTerminal()));
  if (shown) return kExitOk;
  return Usage(report,
               "TARGA_DIALOG_SCRIPT is set, but no options dialog is shown: give --dialog "
               "(one file, written as TGA), or unset it");
}

int BatchFits(Reporter& report, const ConvertRequest& request) {
  if (request.save.dialog)
    return Usage(report,
                 "--dialog takes one file; a batch uses the flags, or the module's defaults");
  for (const std::string& in : request.files) {
    if (in == "-") {
      report.Error("-", "standard input is one file: give it as IN OUT");
      return kExitUsage;
    }
  }
  return kExitOk;
}

}  // namespace tgacli
