// The bridge between PNG files and the host's documents.
#pragma once

#include <string>

#include "host/Document.h"
#include "host/cli/Commands.h"
#include "host/cli/Png.h"

namespace tgacli {

// A PNG as a host document: gray, indexed (the palette into the host's
// tables), RGB with 3 planes, or RGB with 4 (PNGs with alpha, gray with alpha
// included: the gray level goes to all three colour planes).
bool DocumentFromPng(const std::string& path, tgahost::Document* doc, std::string* error);

// The picture of a document as a PNG image. Takes the document's pixels.
// `source` is the file the document came from: with AlphaMode::Auto, its
// extension area may say that a fourth plane holds no alpha.
PngImage PngFromDocument(tgahost::Document& doc, const std::string& source, AlphaMode alpha);

// Writes the document as a PNG file that replaces `out` only when complete;
// returns the exit code.
int WritePngDocument(tgahost::Document& doc, const std::string& source, const std::string& out,
                     AlphaMode alpha);

}  // namespace tgacli
