// The command's own check of a TGA file's structure: the header's fields
// against one another, every area against the file and the others, the
// footer and the extension area, the run-length packets, the bytes no area
// accounts for, and the alpha the pixels hold against what the file declares.
#pragma once

#include <string>
#include <vector>

#include "inspect/Reading.h"
#include "inspect/Refusals.h"

namespace tgacli {

enum class Severity {
  Error,    // the file breaks the format: parts of it cannot be read as it says
  Warning,  // the file departs from the format, or contradicts itself, but reads
  Note,     // it departs from the format in a way no reader is known to mind
};

// The kinds of problem, each with a short identifier that stays the same from
// release to release ("attribute-bits"), for pipelines that pick out or leave
// out one kind; docs/targa.md lists them.
enum class ProblemKind {
  // Errors.
  CannotOpen,
  NotAFile,
  ReadError,
  Truncated,
  NotTga,
  ColourMapType,
  ImageType,
  ZeroSize,
  ColourMapEntrySize,
  ColourMapLength,
  NoColourMap,
  PixelDepth,
  FooterPosition,
  FooterDot,
  FooterOffset,
  ExtensionShort,
  ExtensionSize,
  OutsideFile,
  Overlap,
  // Warnings.
  ColourMapFields,
  ColourMapIndices,
  AttributeBits,
  Interleaving,
  FooterNul,
  TextField,
  Date,
  JobTime,
  VersionLetter,
  AspectRatio,
  Gamma,
  AttributesType,
  PostageStamp,
  ScanLineTable,
  UnaccountedBytes,
  RleRowCrossing,
  RlePastEnd,
  ColourIndex,
  AttributesTypeBits,
  AlphaAllZero,
  AlphaUndeclared,
  Premultiplied,
  ModuleRefuses,
};

// "attribute-bits", "truncated", ...
const char* ProblemId(ProblemKind kind);
// Errors and warnings are told apart by kind; a problem of a warning's kind
// may be a note (Problem::note).
Severity SeverityOf(ProblemKind kind);
// The kind an identifier names; false when it names none.
bool ProblemKindOf(const std::string& id, ProblemKind* kind);
// Every identifier, errors first, in the order above.
std::vector<std::string> ProblemIds();

struct Problem {
  ProblemKind kind;
  std::string message;
  bool note = false;  // no peer reads the file otherwise for it (attribute bits)
  Severity severity() const { return note ? Severity::Note : SeverityOf(kind); }
  const char* id() const { return ProblemId(kind); }
};

struct StructureReport {
  std::vector<Problem> problems;
  std::string summary;  // what the file is, in a few words, when it is a TGA file
  Refusal refusal;      // what the module makes of it, as far as the command can tell
};

// Checks the file behind `reader`, read by ReadTga (without a module's
// result).
StructureReport CheckStructure(FileReader& reader, const TgaReading& reading);

}  // namespace tgacli
