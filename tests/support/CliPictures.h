// Files for the command's tests: PNGs of every kind (interlaced too), TGA
// files, PNG headers that claim more than they hold, and looks at folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/png/Png.h"
#include "support/Pictures.h"

namespace tgatest {

// A PNG of `kind` made from TestPicture(width, height, seed), at dir/name.
std::string MakePng(const TempDir& dir, const std::string& name, tgacli::PngKind kind, int width,
                    int height, bool interlaced = false, unsigned seed = 1);
// A TGA file of TestPicture(width, height, seed) encoded as `e`, at dir/name.
std::string MakeTga(const TempDir& dir, const std::string& name, const Encoding& e, int width,
                    int height, unsigned seed = 1);

// The picture of a PNG as R, G, B, A bytes (empty when it cannot be read).
std::vector<uint8_t> RgbaOfPng(const std::string& path);
// Opens a TGA file through the command's own code path (targa open) into
// R, G, B, A bytes.
std::vector<uint8_t> RgbaOfTga(const std::string& path);

// A PNG that is a header and next to nothing: IHDR for `width` x `height` of
// `colorType` (PNG's own numbers), one tiny IDAT, IEND.
Bytes HostilePng(uint32_t width, uint32_t height, uint8_t colorType);

// The names in a folder, sorted.
std::vector<std::string> FilesIn(const std::string& dir);
// True when a temporary file of the command's is in `dir`.
bool HasTemporaryFile(const std::string& dir);
std::string TextOf(const std::string& path);

}  // namespace tgatest
