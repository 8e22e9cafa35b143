/*
 * Converts between PNG images and host documents, and writes a document out as a PNG. The
 * document's mode and planes pick the PNG kind and the reverse; pixel buffers are moved where the
 * layout matches, so a document has given up its pixels once its picture is taken. Writing goes
 * through a temporary file that replaces the target at the end.
 */
#include "host/cli/PngDocument.h"

#include <cstring>
#include <iostream>

#include "host/cli/FileFacts.h"
#include "host/cli/Paths.h"
#include "host/cli/ReplaceFile.h"

namespace tgacli {

bool DocumentFromPng(const std::string& path, tgahost::Document* doc, std::string* error) {
  PngImage png;
  if (!ReadPng(path, &png, error)) return false;
  // Checked before the document is touched, so a refused picture leaves it as it was.
  if (png.width > 32767 || png.height > 32767 || png.width == 0 || png.height == 0) {
    *error = "the picture is " + std::to_string(png.width) + " x " + std::to_string(png.height) +
             "; TGA holds 1 to 32767 pixels a side";
    return false;
  }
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
      // Stops at the shorter of 256 entries and the palette. Table entries beyond a short palette
      // keep the values they had.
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
  return true;
}

PngImage PngFromDocument(tgahost::Document& doc, const std::string& source, AlphaMode alpha) {
  PngImage png;
  png.width = static_cast<uint32_t>(doc.columns);
  png.height = static_cast<uint32_t>(doc.rows);
  switch (doc.mode) {
    case 1:
      png.kind = PngKind::Gray;
      png.pixels = std::move(doc.pixels);
      return png;
    case 2:
      png.kind = PngKind::Palette;
      png.pixels = std::move(doc.pixels);
      // Writes all 256 entries, so that each possible index byte has a colour.
      for (int i = 0; i < 256; ++i) {
        png.palette.push_back(doc.red[i]);
        png.palette.push_back(doc.green[i]);
        png.palette.push_back(doc.blue[i]);
      }
      return png;
    default:
      break;
  }
  bool keepAlpha = doc.planes == 4;
  if (keepAlpha && alpha == AlphaMode::Drop) keepAlpha = false;
  if (keepAlpha && alpha == AlphaMode::Auto) {
    FileFacts facts;
    std::string ignored;
    // -1 stands for no answer from the file: not a TGA name, facts that could not be read, or no
    // extension area. It is treated below like an unhelpful type, and the pixels decide.
    int type = -1;
    if (IsTgaName(source) && ReadFileFacts(source, &facts, &ignored) && facts.extension)
      type = facts.extension->attributesType;
    if (type == 0 || type == 1 || type == 2) {
      keepAlpha = false;  // the file says its fourth channel holds no alpha
    } else if (type < 3) {
      bool anyAlpha = false;
      // Looks at every fourth byte from byte 3 and stops at the first nonzero one. A channel that
      // is zero throughout would make the whole picture invisible, so it is dropped.
      for (size_t i = 3; i < doc.pixels.size() && !anyAlpha; i += 4) anyAlpha = doc.pixels[i] != 0;
      keepAlpha = anyAlpha;
    }
  }
  png.kind = keepAlpha ? PngKind::Rgba : PngKind::Rgb;
  if (doc.planes == 3 || keepAlpha) {
    png.pixels = std::move(doc.pixels);
  } else {
    // Closes the gap left by the fourth byte: a 2 x 2 picture goes from 16 bytes to 12.
    png.pixels.resize(static_cast<size_t>(doc.rows) * doc.columns * 3);
    for (size_t i = 0, o = 0; i < doc.pixels.size(); i += 4, o += 3)
      std::memcpy(&png.pixels[o], &doc.pixels[i], 3);
  }
  return png;
}

int WritePngDocument(tgahost::Document& doc, const std::string& source, const std::string& out,
                     AlphaMode alpha) {
  PngImage png = PngFromDocument(doc, source, alpha);
  int exitCode = kExitOk;
  std::string error;
  const bool ok = WriteTempAndRename(
      out,
      [&](int fd, const std::string& temp) {
#if defined(_WIN32)
        // libpng writes through a path: the temporary file's own.
        (void)fd;
        const std::string& path = temp;
#else
        // libpng writes through a path: the temporary file's, by descriptor.
        (void)temp;
        // Opening this path reaches the same file as the descriptor, so the flush
        // WriteTempAndRename does afterwards covers what libpng wrote.
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
#endif
        if (WritePng(path, png, &error)) return true;
        std::cerr << "targa: " << out << ": " << error << "\n";
        // WriteTempAndRename leaves the code alone when this callback fails, so it is set here.
        exitCode = kExitRefused;
        return false;
      },
      &exitCode);
  if (!ok && exitCode == kExitCancelled) std::cerr << "targa: " << out << ": cancelled\n";
  // A failure that set no code, such as a failed flush, must not return kExitOk.
  return ok ? kExitOk : (exitCode == kExitOk ? kExitRefused : exitCode);
}

}  // namespace tgacli
