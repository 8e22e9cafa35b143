// The bridge between PNG files and the host's documents.
#pragma once

#include <string>

#include "cli/Commands.h"
#include "cli/ModuleAccess.h"
#include "cli/files/SourceFile.h"
#include "cli/png/Png.h"
#include "host/Document.h"
#include "host/Module.h"

namespace tgacli {

// Whether a PNG of this header may be read to be saved through `module` with
// `save`: within the sizes the module declares it saves, within a TGA file's
// 2^31 - 1 bytes at the depth the save will use, and within the host's pixel
// limit. Decided before any pixel is allocated.
bool AcceptForSave(const tgahost::Module& module, const SaveOptions& save,
                   const SaveOptions* stored, const PngHeader& header, std::string* why);

// A PNG as a host document: gray, indexed (the palette into the host's
// tables), RGB with 3 planes, or RGB with 4 (PNGs with alpha, gray with alpha
// included: the gray level goes to all three colour planes). With `module`,
// the header is first checked with AcceptForSave.
bool DocumentFromPng(const SourceFile& in, tgahost::Document* doc, std::string* error,
                     const tgahost::Module* module, const SaveOptions& save,
                     const JobProgress& progress);
// The same from a file by name, unchecked (for tests and tools).
bool DocumentFromPng(const std::string& path, tgahost::Document* doc, std::string* error);

// The picture of a document as a PNG image. Takes the document's pixels.
// `source` reads the file the document came from: with AlphaMode::Auto, its
// extension area may say that a fourth plane holds no alpha.
PngImage PngFromDocument(tgahost::Document& doc, const std::string& source, AlphaMode alpha);

// The threads a PNG of the command is written on (PngWriting::threads): a
// batch's share, or -j of one file capped by the cores the process may use;
// -j 1 is libpng's own writer (0).
unsigned PngThreads(const Options& options);

// Writes the document as a PNG file to `target`, replacing a file only when
// complete; returns the exit code. `written`, when given, gets the kind of
// PNG written.
int WritePngDocument(tgahost::Document& doc, const std::string& source, const Target& target,
                     AlphaMode alpha, const Options& options, const JobProgress& progress,
                     PngKind* written = nullptr);

}  // namespace tgacli
