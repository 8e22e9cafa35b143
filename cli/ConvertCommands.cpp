// open, save and convert: two names (IN OUT) or a batch. What can be refused
// without the module (the form, the flags against the output) is refused
// before it is loaded, so that a usage error stays one whether or not it
// loads.
#include "cli/ConvertCommands.h"

#include <new>

#include "cli/BatchInputs.h"
#include "cli/ExistingOutputs.h"
#include "cli/FlagsFit.h"
#include "cli/OutputFormat.h"
#include "cli/Progress.h"
#include "cli/Reporter.h"
#include "host/SystemNames.h"

namespace tgacli {

namespace {

// Converts with the messages held while a progress bar holds the line.
int ConvertWithBar(const Options& options, Reporter& report, tgahost::Module& module,
                   const ConvertRequest& request, const Target& target, Format format) {
  const std::string& in = request.files[0];
  // The rate is of the input's bytes.
  tgahost::NameStat st;
  const bool sized = in != "-" && tgahost::StatName(in, &st) == 0;
  ProgressBar bar(options.progress && !options.quiet,
                  sized ? static_cast<double>(st.st_size) / 1e6 : 0, "MB");
  HeldReporter held(report, bar.enabled());
  int code = kExitRefused;
  try {
    code = ConvertOne(options, held.reporter(), module, request.job, in, target, format,
                      request.save, request.alpha, [&bar, &in](double f) { bar.Show(f, in); });
  } catch (const std::bad_alloc&) {
    held.reporter().Error(in, "there is not enough memory for it");
  }
  const bool wasLong = bar.Done();
  held.Release();
  // Work long enough to have shown the bar ends with a line that says so.
  if (wasLong && code == kExitOk)
    report.Status(target.name, "written in " + Duration(bar.Seconds()));
  return code;
}

// The two-name form: IN OUT.
int RunSingle(const Options& options, Reporter& report, ModuleOnDemand& module,
              const ConvertRequest& request) {
  const std::string& in = request.files[0];
  const std::string& out = request.files[1];
  Target target;
  std::string error;
  if (!ResolveTarget(out, &target, &error)) {
    report.Error(out, error);
    return target.refusedByName ? kExitUsage : kExitRefused;
  }
  target.appeared = [&options, &in](Reporter& said, const Target& t) {
    return WhenItAppears(options, said, t, in);
  };
  Format format = Format::Png;
  if (const int code = ChooseFormat(module, report, request.job, request.to, target, &format);
      code != kExitOk)
    return code;
  if (const int code = FlagsFit(report, request, format, out); code != kExitOk) return code;
  if (const int code = DialogScriptFits(report, request, false, format); code != kExitOk)
    return code;
  // Nobody is asked to replace a file for a module that cannot be loaded.
  tgahost::Module* loaded = module.get();
  if (loaded == nullptr) return kExitRefused;
  if (int code = kExitOk; MayWriteOutputOf(options, report, in, target, &code) != Verdict::Write)
    return code;
  return ConvertWithBar(options, report, *loaded, request, target, format);
}

int RunBatchForm(const Options& options, Reporter& report, ModuleOnDemand& module,
                 const ConvertRequest& request) {
  Format format = Format::Png;
  if (const int code = BatchFormat(report, request, &format); code != kExitOk) return code;
  if (const int code = FlagsFit(report, request, format, ""); code != kExitOk) return code;
  if (const int code = DialogScriptFits(report, request, true, format); code != kExitOk)
    return code;
  if (const int code = BatchFits(report, request); code != kExitOk) return code;
  tgahost::Module* loaded = module.get();
  if (loaded == nullptr) return kExitRefused;
  ConvertRequest todo = request;
  WalkTally walked;
  if (request.recursive) {
    if (const int code = ExpandFolders(report, module, &todo, format, &walked); code != kExitOk)
      return code;
    if (todo.files.empty()) {
      const std::string left = LeftOutText(walked);
      if (walked.unread.empty())
        report.Say(Message(Level::Status,
                           std::string("no ") +
                               FormatName(format == Format::Png ? Format::Tga : Format::Png) +
                               " files found" + (left.empty() ? "" : "; " + left)));
      return walked.unread.empty() ? kExitOk : kExitRefused;
    }
  }
  std::vector<Target> targets;
  int code = kExitOk;
  const size_t asked = todo.files.size();
  if (SettleBatchOutputs(options, report, &todo, format, &targets, &code) == Verdict::Stop)
    return code;
  const size_t kept = asked - todo.files.size();
  if (todo.files.empty()) return SummarizeAllKept(options, report, kept, walked);
  return RunBatch(options, report, *loaded, todo, format, targets, walked, kept);
}

}  // namespace

int RunConversion(const Options& options, Reporter& report, const ConvertRequest& request) {
  if (request.files.empty()) {
    report.Error(std::string(JobName(request.job)) + ": give the files to read");
    return kExitUsage;
  }
  ModuleOnDemand module(options, report);
  // --output-file names the output, which may be a picture already: the
  // form no glob makes.
  if (!request.outFile.empty()) {
    const std::string job = JobName(request.job);
    if (request.files.size() != 1 || !request.outDir.empty() || request.recursive) {
      report.Say(Message(Level::Error,
                         "--output-file names the output of one input: give one "
                         "name, and neither -o nor -r")
                     .Of(job));
      return kExitUsage;
    }
    ConvertRequest single = request;
    single.files.push_back(request.outFile);
    return RunSingle(options, report, module, single);
  }
  // With -r every name is an input, a folder's files too.
  bool batch = request.recursive;
  if (!batch)
    if (const int code = DecideBatch(request, module, report, &batch); code != kExitOk) return code;
  return batch ? RunBatchForm(options, report, module, request)
               : RunSingle(options, report, module, request);
}

int RunOpen(const Options& options, Reporter& report, const std::string& in, const std::string& out,
            AlphaMode alpha) {
  ConvertRequest request;
  request.job = Job::Open;
  // One file to another, named: the form no glob makes.
  request.files = {in};
  request.outFile = out;
  request.alpha = alpha;
  return RunConversion(options, report, request);
}

int RunSave(const Options& options, Reporter& report, const std::string& in, const std::string& out,
            const SaveOptions& save) {
  ConvertRequest request;
  request.job = Job::Save;
  // One file to another, named: the form no glob makes.
  request.files = {in};
  request.outFile = out;
  request.save = save;
  return RunConversion(options, report, request);
}

int RunConvert(const Options& options, Reporter& report, const std::string& in,
               const std::string& out, const SaveOptions& save, AlphaMode alpha) {
  ConvertRequest request;
  request.job = Job::Convert;
  // One file to another, named: the form no glob makes.
  request.files = {in};
  request.outFile = out;
  request.save = save;
  request.alpha = alpha;
  return RunConversion(options, report, request);
}

}  // namespace tgacli
