#include "cli/ExistingOutputs.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "cli/ModuleAccess.h"
#include "cli/OutputFormat.h"
#include "cli/Reporter.h"
#include "cli/files/Paths.h"
#include "host/SystemNames.h"

namespace tgacli {

namespace {

// Up to four names, then how many more.
std::string Names(const std::vector<ExistingOutput>& files) {
  std::string s;
  for (size_t i = 0; i < files.size() && i < 4; ++i) s += (i == 0 ? "" : ", ") + files[i].name;
  if (files.size() > 4) s += " and " + std::to_string(files.size() - 4) + " more";
  return s;
}

// "out.tga exists", "out.tga exists and is read-only", "3 outputs exist (...)".
std::string WhatExists(const std::vector<ExistingOutput>& files) {
  size_t readOnly = 0;
  for (const ExistingOutput& f : files) readOnly += f.readOnly;
  if (files.size() == 1) return files[0].name + (readOnly ? " exists and is read-only" : " exists");
  std::string s = std::to_string(files.size()) + " outputs exist (" + Names(files);
  if (readOnly != 0) s += "; " + std::to_string(readOnly) + " of them read-only";
  return s + ")";
}

// " with the picture of in.png", for a question or a refusal about replacing.
std::string WithThePictureOf(const std::string& source) {
  return source.empty()  ? ""
         : source == "-" ? " with the picture from standard input"
                         : " with the picture of " + source;
}

// Asks the person at the terminal; true for "y" or "yes".
bool Confirm(Reporter& report, const std::string& question) {
  report.Ask(question);
  std::string answer;
  char c;
  while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') answer += c;
  while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
  while (!answer.empty() && answer.front() == ' ') answer.erase(answer.begin());
  answer = Lower(answer);
  return answer == "y" || answer == "yes";
}

}  // namespace

FileId IdentityOfName(const std::string& name) {
  if (name == "-") return IdentifyOpenFile(STDIN_FILENO);
  return IdentifyByName(name);
}

ExistingOutput AsExisting(const Target& target) {
  return {target.name, tgahost::IsReadOnly(target.path)};
}

Verdict MayReplace(const Options& options, Reporter& report,
                   const std::vector<ExistingOutput>& existing, const std::string& source,
                   int* exitCode) {
  if (existing.empty() || options.existing == Existing::Replace) return Verdict::Write;
  const bool one = existing.size() == 1;
  const std::string what = one ? "it" : "them";
  const std::string with = WithThePictureOf(source);
  if (options.existing == Existing::Keep) {
    for (const ExistingOutput& f : existing) report.Status(f.name, "exists; kept (-n)");
    return Verdict::Skip;
  }
  if (PersonAtTerminal() && source != "-") {
    if (Confirm(report, WhatExists(existing) + "; replace " + what + with + "?"))
      return Verdict::Write;
    report.Error("not replaced; nothing written");
    *exitCode = kExitRefused;
    return Verdict::Stop;
  }
  report.Error(WhatExists(existing) + ": give -y to replace " + what + with + ", or -n to keep " +
               what);
  *exitCode = kExitUsage;
  return Verdict::Stop;
}

Verdict SettleBatchOutputs(const Options& options, Reporter& report, ConvertRequest* request,
                           Format format, std::vector<Target>* targets, int* exitCode) {
  const size_t n = request->files.size();
  std::vector<FileId> inputs;
  for (const std::string& in : request->files) inputs.push_back(IdentityOfName(in));
  std::vector<Target> identified(n);
  std::vector<ExistingOutput> existing;
  std::vector<bool> exists(n, false);
  for (size_t i = 0; i < n; ++i) {
    const std::string& in = request->files[i];
    Target& target = identified[i];
    std::string ignored;
    if (in == "-" || !ResolveTarget(BatchOutputName(*request, i, format), &target, &ignored)) {
      target = Target{};
      continue;
    }
    // Held again by the job that writes it: a batch of any size fits the
    // descriptors it may open.
    ReleaseTarget(target);
    const bool isInput = std::any_of(inputs.begin(), inputs.end(),
                                     [&](const FileId& id) { return SameFile(id, target.id); });
    if (!target.exists || isInput) continue;
    existing.push_back(AsExisting(target));
    exists[i] = true;
  }
  // Two inputs for one output is the reason to give, before any other.
  if (const int shared = RefuseSharedOutputs(report, *request, identified); shared != kExitOk) {
    *exitCode = shared;
    return Verdict::Stop;
  }
  const Verdict verdict = MayReplace(options, report, existing, "", exitCode);
  std::vector<std::string> todo, mirrored;
  targets->clear();
  for (size_t i = 0; i < n; ++i) {
    if (verdict == Verdict::Skip && exists[i]) continue;
    todo.push_back(request->files[i]);
    if (i < request->mirrored.size()) mirrored.push_back(request->mirrored[i]);
    targets->push_back(identified[i]);
  }
  request->files = std::move(todo);
  request->mirrored = std::move(mirrored);
  return verdict;
}

int RefuseSharedOutputs(Reporter& report, const ConvertRequest& request,
                        const std::vector<Target>& targets) {
  const std::vector<std::string>& files = request.files;
  std::map<std::string, size_t> written;
  for (size_t i = 0; i < targets.size() && i < files.size(); ++i) {
    if (!targets[i].held) continue;
    const auto [at, fresh] = written.emplace(TargetKey(targets[i]), i);
    if (fresh) continue;
    // Files of one name in other folders are kept apart by -r.
    const bool folders = !request.recursive && !request.outDir.empty() &&
                         Directory(files[at->second]) != Directory(files[i]);
    report.Error(files[at->second] + " and " + files[i] + " would both be written to " +
                 targets[i].name +
                 (folders ? "; with -r each is written at its path below " + request.outDir : ""));
    return kExitUsage;
  }
  return kExitOk;
}

int WhenItAppears(const Options& options, Reporter& report, const Target& target,
                  const std::string& source) {
  switch (options.existing) {
    case Existing::Replace:
      return SayTargetChanged(report, target, "a file appeared at its name");
    case Existing::Keep:
      report.Status(target.name, "appeared while the picture was written; kept (-n)");
      return kExitOk;
    case Existing::Ask:
      break;
  }
  report.Error(WhatExists({AsExisting(target)}) + ": give -y to replace it" +
               WithThePictureOf(source) + ", or -n to keep it");
  return kExitUsage;
}

Verdict MayWriteOutputOf(const Options& options, Reporter& report, const std::string& in,
                         const Target& target, int* exitCode) {
  *exitCode = kExitOk;
  if (!target.exists || SameFile(IdentityOfName(in), target.id)) return Verdict::Write;
  return MayReplace(options, report, {AsExisting(target)}, in, exitCode);
}

}  // namespace tgacli
