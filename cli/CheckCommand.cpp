// check: the structure of TGA files, read by the command itself, one line per
// problem found, each with the identifier of its kind. Errors fail the check;
// warnings are printed and fail it only with --strict.
#include <algorithm>
#include <iostream>
#include <set>

#include "cli/Commands.h"
#include "cli/InspectedFile.h"
#include "inspect/InfoReport.h"
#include "inspect/Json.h"
#include "inspect/Reading.h"
#include "inspect/StructureCheck.h"
#include "inspect/TextFields.h"

namespace tgacli {

namespace {

// Each path becomes a Checked through CheckOne: the problems left once the ignored kinds are
// removed, plus what the module would make of the file. RunCheck validates its arguments before it
// reads any file, then prints each result as text straight away, or gathers the results into one
// JSON document written after the last file. Counts are kept the same way for both outputs, and
// once the arguments are accepted the exit code comes from the passed count alone.
const char* SeverityName(Severity s) { return s == Severity::Error ? "error" : "warning"; }

// The problems and the two flags reflect what is ignored; whether the module opens the file does
// not. The dropped text and the notOpened list are filled only when it opens, so otherwise JSON
// gets an empty array.
struct Checked {
  StructureReport report;
  bool opens = false;   // the module opens the file, as far as the command can tell
  std::string dropped;  // what that open leaves out ("" for nothing)
  JsonValue notOpened = JsonValue::Array();
  bool errors = false;
  bool warnings = false;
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
    // No structure is read on this path, so the summary stays empty; RunCheck then writes null for
    // it in JSON.
    c.report.problems.push_back({kind, error});
  } else if (const TgaReading reading = ReadTga(input.reader()); !reading.factsRead) {
    c.report.problems.push_back(
        {ProblemKind::ReadError, "the file could not be read (an I/O error)"});
  } else {
    c.report = CheckStructure(input.reader(), reading);
    // A zero refusal code is not enough: without a summary the file does not count as opening.
    c.opens = c.report.refusal.code == 0 && !c.report.summary.empty();
    if (c.opens) {
      c.dropped = WhatOpeningDrops(reading.facts, reading.scan);
      c.notOpened = NotOpenedJson(reading.facts, reading.scan);
    }
  }
  // Filtering comes after all three branches and before the flags are set, so an ignored kind,
  // even a read failure, neither shows up nor fails the file.
  auto& problems = c.report.problems;
  problems.erase(
      std::remove_if(problems.begin(), problems.end(),
                     [&ignored](const Problem& p) { return ignored.count(p.kind) != 0; }),
      problems.end());
  // The conditional yields one of the two members itself, so the assignment sets whichever flag
  // matches the severity.
  for (const Problem& p : problems)
    (p.severity() == Severity::Error ? c.errors : c.warnings) = true;
  return c;
}

}  // namespace

int RunCheck(const Options& options, const std::vector<std::string>& files, bool json, bool strict,
             const std::vector<std::string>& ignore) {
  if (const std::string problem = InspectedFilesProblem(files); !problem.empty()) {
    std::cerr << "targa: " << problem << "\n";
    return kExitUsage;
  }
  std::set<ProblemKind> ignored;
  for (const std::string& id : ignore) {
    ProblemKind kind;
    // The kind has no value until this lookup succeeds, so it is inserted only after the check.
    // One unknown identifier stops the command before any file is read.
    if (!ProblemKindOf(id, &kind)) {
      std::string all;
      for (const std::string& known : ProblemIds()) all += (all.empty() ? "" : ", ") + known;
      std::cerr << "targa check: --ignore: '" << Printable(id)
                << "' is not the identifier of a problem; they are " << all << "\n";
      return kExitUsage;
    }
    ignored.insert(kind);
  }
  // The first three counts split the files without overlap, while passed cuts across them. With
  // one clean file, one with only warnings and one with an error, they are 1, 1 and 1; passed is
  // 2, or 1 with strict.
  size_t clean = 0, withWarnings = 0, withErrors = 0, passed = 0;
  JsonValue list = JsonValue::Array();
  for (const std::string& path : files) {
    const Checked c = CheckOne(path, ignored);
    const StructureReport& report = c.report;
    const bool ok = report.problems.empty();
    const bool passes = !c.errors && !(strict && c.warnings);
    clean += ok ? 1 : 0;
    withErrors += c.errors ? 1 : 0;
    // A file with both errors and warnings counts only under errors, which keeps the sum equal to
    // the number of files.
    withWarnings += c.warnings && !c.errors ? 1 : 0;
    passed += passes ? 1 : 0;
    const bool refused = !report.summary.empty() && report.refusal.code != 0;
    if (json) {
      // This refers to the element inside the list, so the calls below fill it in place. Each such
      // reference is finished with before its parent receives another entry.
      JsonValue& file = list.Push(JsonValue::Object());
      file.Set("file", path);
      file.Set("ok", ok);
      file.Set("passed", passes);
      file.Set("summary", report.summary.empty() ? JsonValue() : JsonValue(report.summary));
      JsonValue& problems = file.Set("problems", JsonValue::Array());
      for (const Problem& p : report.problems) {
        JsonValue& one = problems.Push(JsonValue::Object());
        one.Set("id", p.id());
        one.Set("severity", SeverityName(p.severity()));
        one.Set("message", p.message);
      }
      JsonValue& module = file.Set("module", JsonValue::Object());
      module.Set("opens", c.opens);
      module.Set("code", report.refusal.code);
      module.Set("reason",
                 report.refusal.reason.empty() ? JsonValue() : JsonValue(report.refusal.reason));
      module.Set("notOpened", c.notOpened);
      continue;
    }
    const std::string name = Printable(path);
    if (ok) {
      std::cout << name << ": ok (" << report.summary << ")";
      if (refused) {
        std::cout << "; the module does not open it: " << report.refusal.reason;
        if (options.verbose) std::cout << " (code " << report.refusal.code << ")";
      }
      // This never follows the refusal text above: something is dropped only when the refusal code
      // is 0, and a refusal needs another code.
      if (!c.dropped.empty()) std::cout << "; " << c.dropped;
      std::cout << "\n";
      continue;
    }
    for (const Problem& p : report.problems)
      std::cout << name << ": " << SeverityName(p.severity()) << ": " << Printable(p.message)
                << " [" << p.id() << "]\n";
    if (refused) {
      std::cout << name << ": note: the module refuses it: " << report.refusal.reason;
      if (options.verbose) std::cout << " (code " << report.refusal.code << ")";
      std::cout << "\n";
    }
    if (!c.dropped.empty()) std::cout << name << ": note: " << c.dropped << "\n";
  }
  if (json) {
    JsonValue out = JsonValue::Object();
    out.Set("files", std::move(list));
    out.Set("checked", files.size());
    out.Set("ok", clean);
    out.Set("withWarnings", withWarnings);
    out.Set("withErrors", withErrors);
    out.Set("passed", passed);
    out.Set("strict", strict);
    std::cout << out.Dump();
  } else if (files.size() > 1) {
    std::cout << files.size() << " files checked: " << clean << " ok, " << withWarnings
              << " with warnings, " << withErrors << " with errors\n";
  }
  // Warnings matter here only through strict, which already kept such files out of the passed
  // count.
  return passed == files.size() ? kExitOk : kExitRefused;
}

}  // namespace tgacli
