// check: the structure of TGA files, read by the command itself, one line per
// problem found, each with the identifier of its kind. Errors fail the check;
// warnings are printed and fail it only with --strict.
#include <algorithm>
#include <set>

#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/InspectedFile.h"
#include "cli/Reporter.h"
#include "inspect/InfoReport.h"
#include "inspect/Json.h"
#include "inspect/Reading.h"
#include "inspect/StructureCheck.h"
#include "inspect/TextFields.h"

namespace tgacli {

namespace {

const char* SeverityName(Severity s) {
  return s == Severity::Error ? "error" : s == Severity::Warning ? "warning" : "note";
}

struct Checked {
  StructureReport report;
  bool opens = false;   // the module opens the file, as far as the command can tell
  std::string dropped;  // what that open leaves out ("" for nothing)
  JsonValue notOpened = JsonValue::Array();
  bool errors = false;
  bool warnings = false;
  // Notes leave a file clean.
  bool clean() const { return !errors && !warnings; }
};

// The report on one file; a file that cannot be read at all has one error.
Checked CheckOne(const std::string& path, const std::set<ProblemKind>& ignored) {
  Checked c;
  InspectedFile input;
  std::string error;
  if (!input.Open(path, &error)) {
    // Standard input is copied: what fails there is a read (or the copy).
    const ProblemKind kind = path == "-"                          ? ProblemKind::ReadError
                             : input.kind() == InputKind::Missing ? ProblemKind::CannotOpen
                                                                  : ProblemKind::NotAFile;
    c.report.problems.push_back({kind, error});
  } else if (const TgaReading reading = ReadTga(input.reader()); !reading.factsRead) {
    c.report.problems.push_back(
        {ProblemKind::ReadError, "the file could not be read (an I/O error)"});
  } else {
    c.report = CheckStructure(input.reader(), reading);
    c.opens = c.report.refusal.code == 0 && !c.report.summary.empty();
    if (c.opens) {
      c.dropped = WhatOpeningDrops(reading.facts, reading.scan);
      c.notOpened = NotOpenedJson(reading.facts, reading.scan);
    }
  }
  auto& problems = c.report.problems;
  problems.erase(
      std::remove_if(problems.begin(), problems.end(),
                     [&ignored](const Problem& p) { return ignored.count(p.kind) != 0; }),
      problems.end());
  for (const Problem& p : problems) {
    if (p.severity() == Severity::Error) c.errors = true;
    if (p.severity() == Severity::Warning) c.warnings = true;
  }
  return c;
}

// The kinds `ignore` names; false (said) for an identifier that names none.
bool IgnoredKinds(Reporter& report, const std::vector<std::string>& ignore,
                  std::set<ProblemKind>* ignored) {
  for (const std::string& id : ignore) {
    ProblemKind kind;
    if (!ProblemKindOf(id, &kind)) {
      const std::string near = NearestWord(id, ProblemIds());
      report.Say(Message(Level::Error, "--ignore: '" + id + "' is not the identifier of a problem" +
                                           (near.empty() ? "; 'targa check --help' lists them"
                                                         : "; did you mean " + near + "?"))
                     .Of("check"));
      return false;
    }
    ignored->insert(kind);
  }
  return true;
}

JsonValue CheckedJson(const std::string& path, const Checked& c, bool passes) {
  const StructureReport& report = c.report;
  JsonValue file = JsonValue::Object();
  file.Set("file", path);
  file.Set("ok", c.clean());
  file.Set("passed", passes);
  file.Set("summary", report.summary.empty() ? JsonValue() : JsonValue(report.summary));
  JsonValue& problems = file.Set("problems", JsonValue::Array());
  for (const Problem& p : report.problems) {
    JsonValue& one = problems.Push(JsonValue::Object());
    one.Set("id", p.id());
    one.Set("severity", SeverityName(p.severity()));
    one.Set("message", p.message);
  }
  // A file that could not be read as a TGA file has no verdict of the module's.
  const bool judged = !report.summary.empty() || report.refusal.code != 0;
  file.Set("module", ModuleJson(c.opens, judged ? JsonValue(report.refusal.code) : JsonValue(),
                                report.refusal.reason, c.notOpened));
  return file;
}

// The "ok" line of a clean file, then one line per problem (notes too; why
// targa does not open the file, with -v the module's code), and what its
// open leaves out. With -q, the errors and warnings alone.
std::string CheckedText(const std::string& path, const Checked& c, const Options& options) {
  const StructureReport& report = c.report;
  const std::string name = Printable(path);
  std::string text;
  if (c.clean() && !options.quiet) {
    text = name + ": ok (" + report.summary + ")";
    if (!c.dropped.empty()) text += "; " + c.dropped;
    text += "\n";
  }
  for (const Problem& p : report.problems) {
    if (options.quiet && p.severity() == Severity::Note) continue;
    text += name + ": " + SeverityName(p.severity()) + ": " + Printable(p.message);
    if (p.kind == ProblemKind::ModuleRefuses && options.verbose)
      text += " (the module's code " + std::to_string(report.refusal.code) + ")";
    text += " [" + std::string(p.id()) + "]\n";
  }
  if (!c.clean() && !c.dropped.empty() && !options.quiet)
    text += name + ": note: " + c.dropped + "\n";
  return text;
}

}  // namespace

int RunCheck(const Options& options, Reporter& report, const std::vector<std::string>& files,
             bool json, bool strict, const std::vector<std::string>& ignore) {
  if (const std::string problem = InspectedFilesProblem(files); !problem.empty()) {
    report.Error(problem);
    return kExitUsage;
  }
  std::set<ProblemKind> ignored;
  if (!IgnoredKinds(report, ignore, &ignored)) return kExitUsage;
  size_t clean = 0, withWarnings = 0, withErrors = 0, passed = 0;
  JsonValue list = JsonValue::Array();
  for (const std::string& path : files) {
    const Checked c = CheckOne(path, ignored);
    const bool passes = !c.errors && !(strict && c.warnings);
    clean += c.clean() ? 1 : 0;
    withErrors += c.errors ? 1 : 0;
    withWarnings += c.warnings && !c.errors ? 1 : 0;
    passed += passes ? 1 : 0;
    if (json)
      list.Push(CheckedJson(path, c, passes));
    else
      report.Print(CheckedText(path, c, options));
  }
  if (json) {
    JsonValue out = JsonReportOf(std::move(list));
    out.Set("checked", files.size());
    out.Set("ok", clean);
    out.Set("withWarnings", withWarnings);
    out.Set("withErrors", withErrors);
    out.Set("passed", passed);
    out.Set("strict", strict);
    report.Print(out.Dump());
  } else if (files.size() > 1 && !options.quiet) {
    report.Print(std::to_string(files.size()) + " files checked: " + std::to_string(clean) +
                 " ok, " + std::to_string(withWarnings) + " with warnings, " +
                 std::to_string(withErrors) + " with errors\n");
  }
  return passed == files.size() ? kExitOk : kExitRefused;
}

}  // namespace tgacli
