// The bridge between PNG files and the host's documents.
#pragma once

#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/ModuleAccess.h"
#include "cli/files/SourceFile.h"
#include "cli/png/Png.h"
#include "cli/png/PngChunks.h"
#include "host/Document.h"
#include "host/Module.h"
#include "inspect/FileFacts.h"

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
// the header is first checked with AcceptForSave. `read`, when given, gets
// what the read found beside the picture: the file's own bit depth, colour
// type and tRNS, and the chunks of its metadata (the PngImage without its
// pixels).
bool DocumentFromPng(const SourceFile& in, tgahost::Document* doc, std::string* error,
                     const tgahost::Module* module, const SaveOptions& save,
                     const JobProgress& progress, unsigned touchThreads = 0,
                     PngImage* read = nullptr);
// The same from a file by name, unchecked (for tests and tools).
bool DocumentFromPng(const std::string& path, tgahost::Document* doc, std::string* error);

// What the PNG of a TGA file's picture takes from the file beside the
// picture.
struct PngOfTga {
  // The attributes type of its extension area (-1 for none): with
  // AlphaMode::Auto, it may say that a fourth plane holds no alpha.
  int attributesType = -1;
  // Its header and colour map: an indexed picture's own palette, and with
  // AlphaMode::Keep a 32-bit map's alpha as tRNS (cli/metadata/Palette.h).
  const FileFacts* facts = nullptr;
  // What it says of itself, as the chunks written after IHDR.
  std::vector<PngChunk> chunks;
};

// The picture of a document as a PNG image. Takes the document's pixels. An
// indexed picture gets the file's own indices and palette: the host's
// reversal of them undone.
PngImage PngFromDocument(tgahost::Document& doc, const PngOfTga& source, AlphaMode alpha);

// The picture a PNG file becomes as a document, by its IHDR chunk and the
// types of the chunks before its image data (read from `fd` without libpng,
// before anything is allocated): its size, and the planes the document keeps
// it in (3 for RGB, 4 for the types with alpha and for any picture with a
// tRNS chunk, 1 for gray and palette). False when the file does not start
// with the signature and an IHDR chunk.
inline constexpr size_t kPngPictureBytes = 26;
struct PngPicture {
  int64_t columns = 0;
  int64_t rows = 0;
  int planes = 0;
};
bool PngPictureOf(int fd, PngPicture* picture);

// The threads a PNG of the command is written on (PngWriting::threads): a
// batch's share, or -j of one file capped by the cores the process may use.
unsigned PngThreads(const Options& options);
// The threads beside the calling one that fault a new picture's pages in
// while it is filled (host/PageToucher.h): the same cores, less the caller's.
unsigned TouchThreads(const Options& options);

// Writes the document as a PNG file to `target`, replacing a file only when
// complete; returns the exit code. `source` as for PngFromDocument;
// `written`, when given, gets the kind of PNG written.
int WritePngDocument(tgahost::Document& doc, const PngOfTga& source, const Target& target,
                     AlphaMode alpha, const Options& options, Reporter& report,
                     const JobProgress& progress, PngKind* written = nullptr);
// Writes `png` to `target` the same way, with `chunks` after IHDR.
int WritePngImage(const PngImage& png, const Target& target, const Options& options,
                  Reporter& report, const JobProgress& progress,
                  const std::vector<PngChunk>& chunks = {});

// "gray", "palette", "RGB", "RGBA".
const char* PngKindName(PngKind kind);

}  // namespace tgacli
