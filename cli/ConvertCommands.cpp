// open, save and convert: two names (IN OUT) or a batch. What can be refused
// without the module (the form, the flags against the output) is refused
// before it is loaded, so that a usage error stays one whether or not it
// loads.
#include "cli/ConvertCommands.h"

#include <new>

#include "cli/ExistingOutputs.h"
#include "cli/FlagsFit.h"
#include "cli/OutputFormat.h"
#include "cli/Progress.h"
#include "cli/Reporter.h"

namespace tgacli {

namespace {

// Converts with the messages held while a progress bar holds the line.
int ConvertWithBar(const Options& options, Reporter& report, tgahost::Module& module,
                   const ConvertRequest& request, const Target& target, Format format) {
  const std::string& in = request.files[0];
  ProgressBar bar(options.progress && !options.quiet);
  HeldReporter held(report, bar.enabled());
  int code = kExitRefused;
  {
    const RouteStandardError route(held.reporter().sink());
    try {
      code = ConvertOne(options, held.reporter(), module, request.job, in, target, format,
                        request.save, request.alpha, [&bar](double f) { bar.Show(f, ""); });
    } catch (const std::bad_alloc&) {
      held.reporter().Error(in, "there is not enough memory for it");
    }
  }
  bar.Done();
  held.Release();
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
  // An existing file is replaced only when the user says so; the input
  // itself is the input's business (a re-encode in place, or refused).
  if (target.exists && !SameFile(IdentityOfName(in), target.id)) {
    int code = kExitOk;
    switch (MayReplace(options, report, {AsExisting(target)}, in, &code)) {
      case Verdict::Write:
        break;
      case Verdict::Skip:
        return kExitOk;
      case Verdict::Stop:
        return code;
    }
  }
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
  std::vector<Target> targets;
  int code = kExitOk;
  if (SettleBatchOutputs(options, report, &todo, format, &targets, &code) == Verdict::Stop)
    return code;
  if (todo.files.empty()) return kExitOk;  // every output is kept
  return RunBatch(options, report, *loaded, todo, format, targets);
}

}  // namespace

int RunConversion(const Options& options, Reporter& report, const ConvertRequest& request) {
  if (request.files.empty()) {
    report.Error(std::string(JobName(request.job)) + ": give the files to read");
    return kExitUsage;
  }
  ModuleOnDemand module(options, report);
  bool batch = false;
  if (const int code = DecideBatch(request, module, &batch); code != kExitOk) return code;
  return batch ? RunBatchForm(options, report, module, request)
               : RunSingle(options, report, module, request);
}

int RunOpen(const Options& options, Reporter& report, const std::string& in, const std::string& out,
            AlphaMode alpha) {
  ConvertRequest request;
  request.job = Job::Open;
  request.files = {in, out};
  request.alpha = alpha;
  return RunConversion(options, report, request);
}

int RunSave(const Options& options, Reporter& report, const std::string& in, const std::string& out,
            const SaveOptions& save) {
  ConvertRequest request;
  request.job = Job::Save;
  request.files = {in, out};
  request.save = save;
  return RunConversion(options, report, request);
}

int RunConvert(const Options& options, Reporter& report, const std::string& in,
               const std::string& out, const SaveOptions& save, AlphaMode alpha) {
  ConvertRequest request;
  request.job = Job::Convert;
  request.files = {in, out};
  request.save = save;
  request.alpha = alpha;
  return RunConversion(options, report, request);
}

}  // namespace tgacli
