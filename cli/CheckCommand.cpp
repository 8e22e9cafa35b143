// check: the structure of TGA files, read by the command itself, one line per
// problem found.
#include <iostream>

#include "cli/Commands.h"
#include "inspect/FileFacts.h"
#include "inspect/ImageScan.h"
#include "inspect/Json.h"
#include "inspect/StructureCheck.h"
#include "inspect/TextFields.h"

namespace tgacli {

namespace {

const char* SeverityName(Severity s) { return s == Severity::Error ? "error" : "warning"; }

// The report on one file; a file that cannot be read at all has one error.
StructureReport CheckOne(const std::string& path) {
  InputFile input;
  std::string error;
  if (!input.Open(path, &error)) {
    StructureReport report;
    report.problems.push_back({Severity::Error, error});
    return report;
  }
  FileFacts facts;
  facts.kind = InputKind::File;
  if (!ReadFacts(input.reader(), &facts)) {
    StructureReport report;
    report.problems.push_back({Severity::Error, "the file could not be read (an I/O error)"});
    return report;
  }
  const ImageScan scan = ScanImage(input.reader(), facts);
  return CheckStructure(input.reader(), facts, scan);
}

}  // namespace

int RunCheck(const Options& options, const std::vector<std::string>& files, bool json) {
  size_t clean = 0;
  JsonValue list = JsonValue::Array();
  for (const std::string& path : files) {
    const StructureReport report = CheckOne(path);
    const bool ok = report.problems.empty();
    if (ok) ++clean;
    const bool refused = !report.summary.empty() && report.refusal.code != 0;
    if (json) {
      JsonValue& file = list.Push(JsonValue::Object());
      file.Set("file", path);
      file.Set("ok", ok);
      file.Set("summary", report.summary.empty() ? JsonValue() : JsonValue(report.summary));
      JsonValue& problems = file.Set("problems", JsonValue::Array());
      for (const Problem& p : report.problems) {
        JsonValue& one = problems.Push(JsonValue::Object());
        one.Set("severity", SeverityName(p.severity));
        one.Set("message", p.message);
      }
      JsonValue& module = file.Set("module", JsonValue::Object());
      module.Set("opens", report.refusal.code == 0 && !report.summary.empty());
      module.Set("code", report.refusal.code);
      module.Set("reason",
                 report.refusal.reason.empty() ? JsonValue() : JsonValue(report.refusal.reason));
      continue;
    }
    const std::string name = Printable(path);
    if (ok) {
      std::cout << name << ": ok (" << report.summary << ")";
      if (refused) std::cout << "; the module does not open it: " << report.refusal.reason;
      std::cout << "\n";
      continue;
    }
    for (const Problem& p : report.problems)
      std::cout << name << ": " << SeverityName(p.severity) << ": " << Printable(p.message) << "\n";
    if (refused) {
      std::cout << name << ": note: the module refuses it: " << report.refusal.reason;
      if (options.verbose) std::cout << " (code " << report.refusal.code << ")";
      std::cout << "\n";
    }
  }
  if (json) {
    JsonValue out = JsonValue::Object();
    out.Set("files", std::move(list));
    out.Set("checked", files.size());
    out.Set("ok", clean);
    std::cout << out.Dump();
  } else if (files.size() > 1) {
    std::cout << files.size() << " files checked: " << clean << " ok, " << files.size() - clean
              << " with problems\n";
  }
  return clean == files.size() ? kExitOk : kExitRefused;
}

}  // namespace tgacli
