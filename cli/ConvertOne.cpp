// One conversion: the input read into a document (a TGA file through the
// module, or a PNG), then the document written as TGA through the module or
// as PNG. The single-file form and each job of a batch run it.

#include "cli/ConvertCommands.h"
#include "cli/Messages.h"
#include "cli/OutputFormat.h"
#include "cli/Reporter.h"
#include "cli/files/SourceFile.h"
#include "cli/metadata/Losses.h"
#include "cli/metadata/Metadata.h"
#include "cli/metadata/PictureLosses.h"
#include "cli/metadata/PngMetadata.h"
#include "cli/metadata/PngMetadataChunks.h"
#include "cli/png/PngDocument.h"
#include "host/SystemNames.h"
#include "inspect/Reading.h"
#include "inspect/TextFields.h"

namespace tgacli {

namespace {

// The part [from, to] of a job's progress.
JobProgress ProgressPart(const JobProgress& progress, double from, double to) {
  if (!progress) return nullptr;
  return [progress, from, to](double f) { progress(from + (to - from) * f); };
}

// Opens the input of `job`: open reads TGA files, save PNG files, and
// convert tells a file by its first bytes. Says why not.
bool OpenSource(Reporter& report, Job job, const std::string& in, SourceFile* input) {
  if (in != "-" && tgahost::KindOfName(in) == tgahost::NameKind::Folder) {
    report.Error(in, std::string("it is a folder, not a file; -r walks it for the files to ") +
                         JobName(job));
    return false;
  }
  std::string error;
  const SourceFormat kind = job == Job::Open   ? SourceFormat::Tga
                            : job == Job::Save ? SourceFormat::Png
                                               : SourceFormat::Either;
  if (!OpenInput(in, kind, input, &error)) {
    report.Error(in, error);
    return false;
  }
  return true;
}

// What the input gives a conversion besides its picture.
struct Source {
  TgaReading reading;
  SaveOptions stored;          // its depth and compression, which a re-encode keeps
  int attributesType = -1;     // its extension area's, for --alpha auto
  Metadata metadata;           // what it says of itself
  Losses losses;               // what cannot be carried of it, and what the open leaves out
  std::string colourMapAlpha;  // the colour map's alpha that the open leaves out, in words
};

// The command's one reading of a TGA file that the module has just read with
// `result`, on the descriptor it read: its facts and, for a file it opened,
// what it says of itself.
void ReadOpenedTga(int fd, int16_t result, Source* source) {
  InputFile file;
  std::string ignored;
  if (!file.Adopt(fd, &ignored)) {
    source->reading.failed = true;
    return;
  }
  source->reading = ReadTga(file.reader(), &result);
  if (result == 0 && !source->reading.failed &&
      !ReadTgaMetadata(file.reader(), source->reading.facts, &source->metadata, &source->losses))
    source->reading.failed = true;
}

// A TGA file through the module into `doc`; its refusal, or what its open
// leaves out, said as the command's reading of the same file tells it.
int OpenSource(const Options& options, Reporter& report, tgahost::Module& module, SourceFile& input,
               const JobProgress& progress, tgahost::Document* doc, Source* source) {
  const std::string& in = input.name;
  std::string hostError;
  const int16_t result = OpenDocumentFrom(module, options, input.fd, doc, &hostError, progress);
  // The host's own reason needs no reading of the file.
  if (result != 0 && !hostError.empty())
    return Refused(report, in, result, hostError, options.verbose);
  ReadOpenedTga(input.fd, result, source);
  const TgaReading& reading = source->reading;
  if (result != 0)
    return Refused(report, in, result, RefusalReason(result, hostError, reading), options.verbose);
  // What is said of the picture, and what its save keeps, is what the
  // module opened.
  if (reading.failed || !input.Unchanged()) {
    report.Error(in, reading.failed ? "the file could not be read (an I/O error)"
                                    : "the file changed while it was read");
    return kExitRefused;
  }
  source->colourMapAlpha = WhatOpeningDrops(reading.facts, reading.scan);
  if (const std::string lost = AttributeBitLoss(reading.facts, reading.scan); !lost.empty())
    source->losses.Add(lost);
  source->stored = StoredSaveOptions(reading.facts.header);
  if (reading.facts.extension) source->attributesType = reading.facts.extension->attributesType;
  return kExitOk;
}

// A PNG into `doc`, checked from its header against what the save through
// `module` with `saving` can write.
int ReadPngSource(const Options& options, Reporter& report, const tgahost::Module& module,
                  const SourceFile& input, const SaveOptions& saving, const JobProgress& progress,
                  tgahost::Document* doc, Source* source) {
  std::string error;
  PngImage read;
  const bool ok =
      DocumentFromPng(input, doc, &error, &module, saving, progress, TouchThreads(options), &read);
  if (!input.Unchanged()) error = "the file changed while it was read";
  if (!ok || !input.Unchanged()) {
    report.Error(input.name, error);
    return kExitRefused;
  }
  // What it says of itself, and what its picture loses in a TGA file.
  for (const std::string& lost :
       PngReadingLosses(read.storedBitDepth, read.storedColourType, read.storedTransparency))
    source->losses.Add(lost);
  PngMetadata chunks;
  for (const PngChunk& chunk : read.metadata) {
    std::string why;
    if (!AddMetadataChunk(chunk.type.data(), chunk.data.data(), chunk.data.size(), kPngChunkCap,
                          &chunks, &why))
      source->losses.Add("the PNG's " + std::string(chunk.type.data(), 4) +
                         " chunk is not read: " + why);
  }
  source->metadata = MetadataOfPng(chunks, &source->losses);
  return kExitOk;
}

// Writes `doc` as a PNG file to `target`, with what it takes from `source`;
// then says what the conversion lost (of `in`), and with -v what was
// written.
int WritePngTarget(const Options& options, Reporter& report, tgahost::Document& doc,
                   const Source& source, const std::string& in, const Target& target,
                   AlphaMode alpha, const JobProgress& progress) {
  const bool withAlpha = doc.planes == 4;
  const std::string picture = std::string(KindName(doc.mode)) + (withAlpha ? " with alpha" : "") +
                              ", " + std::to_string(doc.columns) + " x " + std::to_string(doc.rows);
  Losses losses = source.losses;
  // --alpha keep gives a 32-bit colour map's alpha as tRNS.
  if (!source.colourMapAlpha.empty() && alpha != AlphaMode::Keep) losses.Add(source.colourMapAlpha);
  const int attributesType = source.attributesType;
  PngOfTga png;
  png.attributesType = attributesType;
  png.facts = &source.reading.facts;
  png.chunks = MetadataChunks(PngMetadataOf(source.metadata, doc.imageResources.size(), &losses));
  PngKind written = PngKind::Rgb;
  const int code = WritePngDocument(doc, png, target, alpha, options, report, progress, &written);
  if (const std::string lost =
          PremultipliedLoss(source.attributesType, true, written == PngKind::Rgba);
      !lost.empty())
    losses.Add(lost);
  if (code == kExitOk && !target.kept()) SayLosses(report, in, losses);
  // The picture's alpha, when the PNG leaves it out, and why.
  std::string left;
  if (withAlpha && written != PngKind::Rgba)
    left = alpha == AlphaMode::Drop ? " without the alpha (--alpha drop)"
           : attributesType >= 0 && attributesType <= 2
               ? " without the alpha (the file says it holds none)"
               : " without the alpha (0 in every pixel)";
  // Beside a picture written to standard output, the report goes to stderr.
  if (code == kExitOk && options.verbose && !target.kept())
    report.Report(
        target.name + ": " + picture + ", PNG " + PngKindName(written) + left + ", level " +
            std::to_string(options.pngLevel) + " (" +
            (PngDeflateFor(options.pngDeflate, options.pngLevel) == PngDeflate::Isal ? "ISA-L"
                                                                                     : "zlib") +
            ")",
        target.standardOutput ? Stream::Err : Stream::Out);
  return code;
}

}  // namespace

int ConvertOne(const Options& options, Reporter& report, tgahost::Module& module, Job job,
               const std::string& in, const Target& target, Format format, const SaveOptions& save,
               AlphaMode alpha, const JobProgress& progress) {
  SourceFile input;
  if (!OpenSource(report, job, in, &input)) return kExitRefused;
  const bool fromTga = !input.isPng;
  const bool toTga = format == Format::Tga;
  if (!fromTga && !toTga) {
    report.Error(in + ": is a PNG file and " + target.name +
                 " would be one too: convert reads or writes a TGA file");
    return kExitUsage;
  }
  // The whole input is read before the output is written; only TGA to TGA
  // means to write over its input (a re-encode in place).
  if (SameFile(input.id, target.id) && !(fromTga && toTga)) {
    report.Error(target.name + ": is the same file as the input " + in +
                 "; writing it would destroy it");
    return kExitUsage;
  }
  SaveOptions saving = save;
  saving.dropAlpha = toTga && alpha == AlphaMode::Drop;
  tgahost::Document doc;
  Source source;
  const double split = fromTga && toTga ? 0.5 : fromTga ? 0.3 : 0.6;
  const JobProgress reading = ProgressPart(progress, 0, split);
  if (const int code =
          fromTga ? OpenSource(options, report, module, input, reading, &doc, &source)
                  : ReadPngSource(options, report, module, input, saving, reading, &doc, &source);
      code != kExitOk)
    return code;
  const JobProgress writing = ProgressPart(progress, split, 1);
  // The document holds all a save needs; a re-encode in place replaces the
  // input, which Windows does not do while it is open.
  if (toTga) {
    input.Close();
    Carried carried;
    carried.source = in;
    // The colour map's alpha has no place in the module's indexed files.
    if (!source.colourMapAlpha.empty()) carried.losses.Add(source.colourMapAlpha);
    carried.losses.Add(source.losses);
    carried.metadata = &source.metadata;
    return SaveDocument(module, options, report, doc, target, saving,
                        fromTga ? &source.stored : nullptr, job == Job::Save, writing, carried);
  }
  return WritePngTarget(options, report, doc, source, in, target, alpha, writing);
}

}  // namespace tgacli
