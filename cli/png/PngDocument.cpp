#include "cli/png/PngDocument.h"

#include <algorithm>
#include <cstring>

#include "cli/Reporter.h"
#include "cli/files/Cpus.h"
#include "cli/files/Output.h"
#include "cli/files/Paths.h"
#include "cli/metadata/Palette.h"
#include "format/Layout.h"
#include "host/FileAccess.h"
#include "host/OpenLimits.h"
#include "inspect/TextFields.h"

namespace tgacli {

// Works from the header alone and stops at the first limit broken: no pixels, too many columns or
// rows, too large a file, too many pixels. `why` is written only on refusal.
bool AcceptForSave(const tgahost::Module& module, const SaveOptions& save,
                   const SaveOptions* stored, const PngHeader& header, std::string* why) {
  const std::string size = std::to_string(header.width) + " x " + std::to_string(header.height);
  if (header.width == 0 || header.height == 0) {
    *why = "the picture is " + size + ": it has no pixels";
    return false;
  }
  const auto& d = module.declaration();
  // The host's record holds 16-bit signed sizes.
  const uint32_t maxColumns = static_cast<uint32_t>(d.maxColumns > 0 ? d.maxColumns : 32767);
  // A declared maximum of zero or less sets no limit of its own, so 32767 takes its place; the
  // comparison below also caps larger declarations at that.
  const uint32_t maxRows = static_cast<uint32_t>(d.maxRows > 0 ? d.maxRows : 32767);
  if (header.width > std::min(maxColumns, 32767u) || header.height > std::min(maxRows, 32767u)) {
    *why = "the picture is " + size + "; the module saves at most " +
           std::to_string(std::min(maxColumns, 32767u)) + " x " +
           std::to_string(std::min(maxRows, 32767u)) + " pixels";
    return false;
  }
  // Mode and planes must match what DocumentFromImage sets for the same kind, or the depth chosen
  // here would not be that of the later save.
  const int16_t mode = header.kind == PngKind::Gray ? 1 : header.kind == PngKind::Palette ? 2 : 3;
  const int32_t planes = header.kind == PngKind::Rgba ? 4 : header.kind == PngKind::Rgb ? 3 : 1;
  // The file size depends on the depth, so the save options are settled before the size is
  // computed.
  const SaveChoice choice = ChooseSave(mode, planes, save, stored);
  const uint64_t bytes = SavedFileBytes(mode, header.width, header.height, choice.depth);
  if (bytes > tgaformat::kLargestFileBytes) {
    *why = "the picture is " + size + ": at " + std::to_string(choice.depth) +
           " bits per pixel its TGA file would be " + std::to_string(bytes) +
           " bytes, more than the " + std::to_string(tgaformat::kLargestFileBytes) +
           " a TGA file can hold";
    return false;
  }
  const uint64_t pixels = uint64_t{header.width} * header.height;
  const uint64_t limit = tgahost::OpenLimits{}.maxPixels;
  if (pixels > limit) {
    *why = "the picture is " + size + ", larger than the host's limit of " + std::to_string(limit) +
           " pixels";
    return false;
  }
  return true;
}

namespace {

// Takes the pixels out of `png`, which is left without them.
void DocumentFromImage(PngImage& png, tgahost::Document* doc) {
  doc->rows = static_cast<int32_t>(png.height);
  doc->columns = static_cast<int32_t>(png.width);
  switch (png.kind) {
    case PngKind::Gray:
      doc->mode = 1;
      doc->planes = 1;
      break;
    case PngKind::Palette:
      doc->mode = 2;
      doc->planes = 1;
      // Stops at the 256 entries a document holds and skips an incomplete last one; slots beyond
      // the palette keep the values they had.
      for (size_t i = 0; i < 256 && i * 3 + 2 < png.palette.size(); ++i) {
        doc->red[i] = png.palette[i * 3];
        doc->green[i] = png.palette[i * 3 + 1];
        doc->blue[i] = png.palette[i * 3 + 2];
      }
      break;
    case PngKind::Rgb:
      doc->mode = 3;
      doc->planes = 3;
      break;
    case PngKind::Rgba:
      doc->mode = 3;
      doc->planes = 4;
      break;
  }
  doc->pixels = std::move(png.pixels);
}

}  // namespace

bool DocumentFromPng(const SourceFile& in, tgahost::Document* doc, std::string* error,
                     const tgahost::Module* module, const SaveOptions& save,
                     const JobProgress& progress, unsigned touchThreads, PngImage* read) {
  PngReading how;
  how.signatureRead = in.signatureRead;
  how.touchThreads = touchThreads;
  if (module != nullptr)
    how.accept = [&](const PngHeader& header, std::string* why) {
      return AcceptForSave(*module, save, nullptr, header, why);
    };
  if (progress)
    how.progress = [&](uint64_t done, uint64_t total) {
      progress(static_cast<double>(done) / static_cast<double>(total));
    };
  PngImage png;
  if (!ReadPngFrom(in.fd, &png, error, how)) return false;
  DocumentFromImage(png, doc);
  if (read != nullptr) {
    png.pixels = {};
    *read = std::move(png);
  }
  return true;
}

// Applies no save limits and reports no progress.
bool DocumentFromPng(const std::string& path, tgahost::Document* doc, std::string* error) {
  PngImage png;
  if (!ReadPng(path, &png, error)) return false;
  DocumentFromImage(png, doc);
  return true;
}

PngImage PngFromDocument(tgahost::Document& doc, const PngOfTga& source, AlphaMode alpha) {
  PngImage png;
  png.width = static_cast<uint32_t>(doc.columns);
  png.height = static_cast<uint32_t>(doc.rows);
  switch (doc.mode) {
    case 1:
      png.kind = PngKind::Gray;
      png.pixels = std::move(doc.pixels);
      return png;
    case 2: {
      png.kind = PngKind::Palette;
      png.pixels = std::move(doc.pixels);
      png.palette = UnreverseIndexed(png.pixels, doc.red, doc.green, doc.blue, 256);
      if (source.facts == nullptr) return png;
      const uint32_t entries = PaletteEntries(source.facts->header, HighestIndex(png.pixels));
      png.palette.resize(size_t{entries} * 3);
      if (alpha == AlphaMode::Keep) png.transparency = FileTransparency(*source.facts, entries);
      return png;
    }
    default:
      break;
  }
  bool keepAlpha = doc.planes == 4;
  if (keepAlpha && alpha == AlphaMode::Drop) keepAlpha = false;
  if (keepAlpha && alpha == AlphaMode::Auto) {
    const int type = source.attributesType;
    if (type == 0 || type == 1 || type == 2) {
      keepAlpha = false;  // the file says its fourth channel holds no alpha
    } else if (type < 3) {
      bool anyAlpha = false;
      for (size_t i = 3; i < doc.pixels.size() && !anyAlpha; i += 4) anyAlpha = doc.pixels[i] != 0;
      keepAlpha = anyAlpha;
    }
  }
  png.kind = keepAlpha ? PngKind::Rgba : PngKind::Rgb;
  if (doc.planes == 3 || keepAlpha) {
    png.pixels = std::move(doc.pixels);
  } else {
    png.pixels.resize(static_cast<size_t>(doc.rows) * doc.columns * 3);
    for (size_t i = 0, o = 0; i < doc.pixels.size(); i += 4, o += 3)
      std::memcpy(&png.pixels[o], &doc.pixels[i], 3);
  }
  return png;
}

bool PngPictureOf(int fd, PngPicture* picture) {
  // The signature, then the first chunk, which must be IHDR with its 13
  // bytes: its length and type, width, height, bit depth and colour type.
  constexpr size_t kLengthAt = 8, kTypeAt = 12, kWidthAt = 16, kHeightAt = 20, kColourTypeAt = 25;
  static_assert(kColourTypeAt < kPngPictureBytes);
  uint8_t bytes[kPngPictureBytes];
  auto be32 = [](const uint8_t* at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
  };
  if (tgahost::ReadAt(fd, bytes, sizeof bytes, 0) != tgahost::ReadOutcome::Done ||
      !StartsWithPngSignature(bytes, sizeof bytes) || be32(bytes + kLengthAt) != 13 ||
      std::memcmp(bytes + kTypeAt, "IHDR", 4) != 0)
    return false;
  picture->columns = be32(bytes + kWidthAt);
  picture->rows = be32(bytes + kHeightAt);
  const uint8_t colour = bytes[kColourTypeAt];
  picture->planes = colour == 2 ? 3 : colour == 4 || colour == 6 ? 4 : 1;
  if (picture->planes == 4) return true;
  // Gray, RGB and palette pictures with a tRNS chunk before the image data
  // become RGBA: the chunks' lengths and types after IHDR tell, up to the
  // first IDAT. Where they cannot (a read that fails, a length past what
  // PNG allows, more chunks than any real file puts there), the picture
  // counts as RGBA, the most it can become.
  constexpr int kChunksWalked = 256;
  int64_t at = 8 + 12 + 13;
  for (int i = 0; i < kChunksWalked; ++i) {
    uint8_t chunk[8];
    if (tgahost::ReadAt(fd, chunk, sizeof chunk, at) != tgahost::ReadOutcome::Done) break;
    const uint32_t length = be32(chunk);
    if (length > 0x7FFFFFFFu) break;
    if (std::memcmp(chunk + 4, "tRNS", 4) == 0) break;
    if (std::memcmp(chunk + 4, "IDAT", 4) == 0 || std::memcmp(chunk + 4, "IEND", 4) == 0)
      return true;
    at += int64_t{12} + length;
  }
  picture->planes = 4;
  return true;
}

unsigned PngThreads(const Options& options) {
  if (options.batchPngThreads > 0) return static_cast<unsigned>(options.batchPngThreads);
  const unsigned cpus = UsableCpus();
  return options.threads > 0 ? std::min(cpus, static_cast<unsigned>(options.threads)) : cpus;
}

unsigned TouchThreads(const Options& options) {
  const unsigned threads = PngThreads(options);
  return threads > 1 ? threads - 1 : 0;
}

int WritePngDocument(tgahost::Document& doc, const PngOfTga& source, const Target& target,
                     AlphaMode alpha, const Options& options, Reporter& report,
                     const JobProgress& progress, PngKind* written) {
  const PngImage png = PngFromDocument(doc, source, alpha);
  if (written != nullptr) *written = png.kind;
  return WritePngImage(png, target, options, report, progress, source.chunks);
}

int WritePngImage(const PngImage& png, const Target& target, const Options& options,
                  Reporter& report, const JobProgress& progress,
                  const std::vector<PngChunk>& chunks) {
  int exitCode = kExitOk;
  PngWriting how;
  how.before = chunks;
  how.level = options.pngLevel;
  how.deflate = options.pngDeflate;
  how.threads = PngThreads(options);
  if (progress)
    how.progress = [&](uint64_t done, uint64_t total) {
      progress(static_cast<double>(done) / static_cast<double>(total));
    };
  const bool ok = WriteOutput(
      report, target, false,
      [&](int fd) {
        std::string error;
        if (WritePngTo(fd, png, &error, how)) {
          if (options.written) options.written();
          return true;
        }
        report.Error(target.name, error);
        exitCode = kExitRefused;
        return false;
      },
      &exitCode);
  return ok ? kExitOk : exitCode;
}

const char* PngKindName(PngKind kind) {
  switch (kind) {
    case PngKind::Gray:
      return "gray";
    case PngKind::Palette:
      return "palette";
    case PngKind::Rgb:
      return "RGB";
    case PngKind::Rgba:
      return "RGBA";
  }
  return "RGB";
}

}  // namespace tgacli
