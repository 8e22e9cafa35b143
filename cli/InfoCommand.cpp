// info: everything a TGA file holds, in words, from the command's own reading
// of its header, areas, extension area and developer directory, and what the
// module makes of it. The module opens the file whole, into a host that
// keeps no picture, so that a file of any size is read in bounded memory.

#include "cli/Commands.h"
#include "cli/InspectedFile.h"
#include "cli/Messages.h"
#include "cli/ModuleAccess.h"
#include "cli/Progress.h"
#include "cli/Reporter.h"
#include "cli/files/Interrupt.h"
#include "host/FileAccess.h"
#include "inspect/InfoReport.h"
#include "inspect/Reading.h"
#include "inspect/Refusals.h"
#include "interface/Results.h"

namespace tgacli {

namespace {

// The module's verdict on the open file: the whole open, each batch dropped
// as it comes.
// The bar names the file and the rate of its bytes.
int16_t OpenWithoutPicture(tgahost::Module& module, const Options& options, const std::string& in,
                           uint64_t bytes, int fd, tgahost::Document* doc, std::string* hostError) {
  tgahost::Host host(module);
  host.abortHook = [] { return Interrupted(); };
  ProgressBar bar(options.progress && !options.quiet, static_cast<double>(bytes) / 1e6, "MB");
  host.progressHook = [&bar, &options, &in](int32_t done, int32_t total) {
    if (total > 0) bar.Show(static_cast<double>(done) / total, in);
    if (options.onProgress) options.onProgress(done, total);
  };
  host.faults.failReadAt = options.failReadAt;
  host.batchSink = [](const HostFormatRecord&) -> int16_t { return 0; };
  const int16_t result = host.Open(fd, doc, hostError);
  bar.Done();
  return result;
}

// One file's report and exit code.
struct OneInfo {
  InfoReport report;
  tgahost::Document doc;
  int exitCode = kExitOk;
  bool printed = false;  // to stderr already, as an error
};

void InfoOf(const Options& options, Reporter& report, ModuleOnDemand& module, const std::string& in,
            bool json, OneInfo* one) {
  InfoReport& r = one->report;
  r.path = in;
  InspectedFile input;
  std::string error;
  one->exitCode = kExitRefused;
  if (!input.Open(in, &error)) {
    r.facts.kind = input.kind();
    r.reason = error;
    if (!json) {
      report.Error(in, error);
      one->printed = true;
    }
    return;
  }
  // The file as the reading finds it: the module's open must find it so too.
  const tgahost::FileState before = tgahost::StateOf(input.descriptor());
  TgaReading reading = ReadTga(input.reader());
  r.facts = std::move(reading.facts);
  r.scan = reading.scan;
  if (reading.failed) {
    r.reason = "the file could not be read (an I/O error)";
    if (!json) {
      report.Error(in, r.reason);
      one->printed = true;
    }
    return;
  }
  // A file of another format is said to be one, and that is all.
  r.otherFormat = OtherFormatOf(r.facts);
  if (!r.otherFormat.empty()) {
    // What the module would answer, as check tells it, without asking it.
    r.result = reading.refusal.code;
    r.reason = "not a TGA file: it is a " + r.otherFormat;
    return;
  }
  if (module.get() == nullptr) {
    r.reason = "the module could not be loaded";
    one->printed = !json;
    return;
  }
  std::string hostError;
  r.asked = true;
  r.result = OpenWithoutPicture(*module.get(), options, in, r.facts.fileSize, input.descriptor(),
                                &one->doc, &hostError);
  if (r.result != ResultUserCanceled &&
      tgahost::Changed(before, tgahost::StateOf(input.descriptor()))) {
    r.result = ResultCannotRead;
    hostError = "the file changed while it was read";
  }
  r.doc = &one->doc;
  if (one->doc.documentInfo && r.facts.hasHeader)
    r.info = static_cast<const TargaDocumentInfo*>(*one->doc.documentInfo.get());
  if (r.result == ResultMemoryFull) {
    // The host keeps no picture: what the open asked for and did not get is
    // the module's own buffers, which this process's limits did not leave.
    r.checked = false;
    r.reason =
        "the module's open needs more memory than this process may take (a memory or "
        "address-space limit); the file itself is not judged";
    one->exitCode = kExitNotChecked;
    return;
  }
  if (r.result != ResultOk) {
    r.reason = RefusalReason(r.result, hostError, reading);
    one->exitCode = r.result == ResultUserCanceled ? kExitCancelled : kExitRefused;
    return;
  }
  // What a convert to TGA would write: the depth and compression the file
  // is stored with (one the module opens), as the module writes them.
  const SaveOptions stored = StoredSaveOptions(r.facts.header);
  const SaveChoice choice = ChooseSave(one->doc.mode, one->doc.planes, SaveOptions{}, &stored);
  r.saveDepth = choice.depth;
  r.saveRle = choice.compress;
  one->exitCode = kExitOk;
}

}  // namespace

int RunInfo(const Options& options, Reporter& report, const std::vector<std::string>& files,
            bool json) {
  if (const std::string problem = InspectedFilesProblem(files); !problem.empty()) {
    report.Error(problem);
    return kExitUsage;
  }
  // The module is loaded once, when a file first needs it.
  ModuleOnDemand module(options, report);
  int exitCode = kExitOk;
  // Several files: the reports one after another, a blank line between
  // them; as JSON, one object whose "files" lists them, for any number.
  JsonValue list = JsonValue::Array();
  bool first = true;
  for (const std::string& in : files) {
    OneInfo one;
    InfoOf(options, report, module, in, json, &one);
    // A refusal says more than a check that could not be done.
    if (one.exitCode != kExitOk && exitCode != kExitCancelled &&
        (one.exitCode != kExitNotChecked || exitCode == kExitOk))
      exitCode = one.exitCode;
    if (json) {
      list.Push(InfoJsonValue(one.report));
    } else if (!one.printed) {
      report.Print((first ? "" : "\n") + InfoText(one.report, options.verbose));
      first = false;
    }
    if (one.exitCode == kExitCancelled) break;
  }
  if (json) report.Print(JsonReportOf(std::move(list)).Dump());
  return exitCode;
}

}  // namespace tgacli
