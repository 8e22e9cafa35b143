/*
 * Pictures go in as files and come back as R, G, B, A bytes, so a test can compare what it made
 * with what the command produced. Well-formed PNGs are written with libpng from TestPicture's
 * pixels, while the malformed one is put together chunk by chunk in memory. A TGA file is decoded
 * by running the command itself into a scratch PNG, which then takes the same reading path as any
 * other PNG.
 */
#include "support/CliPictures.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "support/CliRun.h"

namespace tgatest {

namespace {

void Put32(Bytes& b, uint32_t v) {
  // Most significant byte first, as PNG wants: 0x01020304 is appended as 01 02 03 04.
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

void Chunk(Bytes& b, const char* type, const Bytes& data) {
  // The length counts the data alone, while the CRC covers the four type bytes and the data, which
  // is why those two are joined in `body` first.
  Put32(b, static_cast<uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  b.insert(b.end(), body.begin(), body.end());
  Put32(b, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

}  // namespace

std::string MakePng(const TempDir& dir, const std::string& name, tgacli::PngKind kind, int width,
                    int height, bool interlaced, unsigned seed) {
  const Picture pic = TestPicture(width, height, seed);
  const int channels = kind == tgacli::PngKind::Rgba ? 4 : kind == tgacli::PngKind::Rgb ? 3 : 1;
  std::vector<uint8_t> pixels(size_t(width) * height * channels);
  // The source pixels are B, G, R, A, so channels 0, 1, 2 read offsets 2, 1, 0 and channel 3 reads
  // offset 3. With one channel only the red byte is taken: it is the gray level, or for a palette
  // picture the index.
  for (size_t i = 0; i < size_t(width) * height; ++i)
    for (int c = 0; c < channels; ++c)
      pixels[i * channels + c] = pic.bgra[i * 4 + (c < 3 ? 2 - c : 3)];
  const std::string path = dir.File(name);
  FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here. The path is returned even then, with whatever
  // had been written by that point.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return path;
  }
  png_init_io(png, f);
  const int type = kind == tgacli::PngKind::Gray      ? PNG_COLOR_TYPE_GRAY
                   : kind == tgacli::PngKind::Palette ? PNG_COLOR_TYPE_PALETTE
                   : kind == tgacli::PngKind::Rgb     ? PNG_COLOR_TYPE_RGB
                                                      : PNG_COLOR_TYPE_RGB_ALPHA;
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> colors(256);
  if (kind == tgacli::PngKind::Palette) {
    // All 256 entries are filled, so every index byte is valid. Green and blue wrap at 256: entry
    // 100 is 100, 200, 44.
    for (int i = 0; i < 256; ++i)
      colors[static_cast<size_t>(i)] = {static_cast<png_byte>(i), static_cast<png_byte>(i * 2),
                                        static_cast<png_byte>(i * 3)};
    png_set_PLTE(png, info, colors.data(), 256);
  }
  png_write_info(png, info);
  // The rows point into `pixels` and copy nothing, so `pixels` must stay unchanged until the image
  // is written.
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    rows[static_cast<size_t>(y)] = &pixels[size_t(y) * width * channels];
  if (interlaced) png_set_interlace_handling(png);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return path;
}

std::string MakeTga(const TempDir& dir, const std::string& name, const Encoding& e, int width,
                    int height, unsigned seed) {
  const std::string path = dir.File(name);
  WriteFileBytes(path, EncodeTga(TestPicture(width, height, seed), e));
  return path;
}

std::vector<uint8_t> RgbaOfPng(const std::string& path) {
  tgacli::PngImage image;
  std::string error;
  // An unreadable file gives an empty vector, which a caller can tell from a picture by its size.
  if (!tgacli::ReadPng(path, &image, &error)) return {};
  return tgacli::ToRgba(image);
}

std::vector<uint8_t> RgbaOfTga(const std::string& path) {
  TempDir dir;
  const CliResult r = RunCli({"open", path, dir.File("x.png"), "--alpha", "keep"});
  if (r.exitCode != 0) return {};
  return RgbaOfPng(dir.File("x.png"));
}

Bytes HostilePng(uint32_t width, uint32_t height, uint8_t colorType) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  Put32(ihdr, width);
  Put32(ihdr, height);
  // Bit depth 8, the colour type, then compression, filter and interlace methods, all 0. Nothing
  // is checked, so any size or colour type can be claimed.
  ihdr.insert(ihdr.end(), {8, colorType, 0, 0, 0});
  Chunk(b, "IHDR", ihdr);
  // A zlib stream of one zero byte: far short of any row.
  uint8_t zero = 0;
  Bytes idat(16);
  // `size` carries the buffer's capacity into compress and the stream's length out of it. 16 bytes
  // are enough, as zlib's bound for one input byte is below that.
  uLongf size = idat.size();
  compress(idat.data(), &size, &zero, 1);
  idat.resize(size);
  Chunk(b, "IDAT", idat);
  Chunk(b, "IEND", {});
  return b;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order; sorting lets a test compare the list with a fixed
  // one.
  std::sort(names.begin(), names.end());
  return names;
}

bool HasTemporaryFile(const std::string& dir) {
  // rfind with position 0 can match only at the start, so a name with ".targa-" further in does
  // not count.
  for (const std::string& name : FilesIn(dir))
    if (name.rfind(".targa-", 0) == 0) return true;
  return false;
}

std::string TextOf(const std::string& path) {
  const Bytes b = ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

}  // namespace tgatest
