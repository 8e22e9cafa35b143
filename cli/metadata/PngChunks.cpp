#include "cli/metadata/PngChunks.h"

#include "inspect/TextFields.h"

namespace tgacli {

namespace {

void Put32(std::vector<uint8_t>& to, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) to.push_back(static_cast<uint8_t>(v >> shift));
}

void PutText(std::vector<uint8_t>& to, const std::string& text) {
  to.insert(to.end(), text.begin(), text.end());
}

// UTF-8 whose every character Latin-1 holds, as Latin-1.
std::string Latin1(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const int32_t c = NextCodePoint(utf8, &i);
    out += static_cast<char>(c >= 0 && c <= 0xFF ? c : '?');
  }
  return out;
}

}  // namespace

std::vector<PngChunk> ChunksBeforePalette(const PngMetadata& m) {
  std::vector<PngChunk> chunks;
  if (m.gamma != 0) {
    PngChunk gamma{"gAMA", {}};
    Put32(gamma.data, m.gamma);
    chunks.push_back(gamma);
  }
  return chunks;
}

std::vector<PngChunk> ChunksAfterPalette(const PngMetadata& m) {
  std::vector<PngChunk> chunks;
  if (m.physical) {
    PngChunk p{"pHYs", {}};
    Put32(p.data, m.physical->x);
    Put32(p.data, m.physical->y);
    p.data.push_back(m.physical->unit);
    chunks.push_back(p);
  }
  if (m.time) {
    const PngTime& t = *m.time;
    chunks.push_back({"tIME",
                      {static_cast<uint8_t>(t.year >> 8), static_cast<uint8_t>(t.year), t.month,
                       t.day, t.hour, t.minute, t.second}});
  }
  for (const PngText& t : m.texts) {
    PngChunk c{t.international ? "iTXt" : "tEXt", {}};
    PutText(c.data, t.keyword);
    c.data.push_back(0);
    if (t.international) {
      // Not compressed, no language, no translated keyword.
      c.data.insert(c.data.end(), {0, 0, 0, 0});
      PutText(c.data, t.text);
    } else {
      PutText(c.data, Latin1(t.text));
    }
    chunks.push_back(c);
  }
  return chunks;
}

PngChunk TransparencyChunk(const std::vector<uint8_t>& alpha) { return {"tRNS", alpha}; }

PngMetadata MetadataOfPngInfo(png_structp png, png_infop info) {
  PngMetadata m;
  png_textp texts = nullptr;
  const int count = png_get_text(png, info, &texts, nullptr);
  for (int i = 0; i < count; ++i) {
    const png_text& t = texts[i];
    const bool international =
        t.compression == PNG_ITXT_COMPRESSION_NONE || t.compression == PNG_ITXT_COMPRESSION_zTXt;
    const size_t length = international ? t.itxt_length : t.text_length;
    const std::string keyword = t.key != nullptr ? t.key : "";
    std::string text;
    if (t.text != nullptr)
      text = international ? std::string(t.text, length)
                           : Latin1ToUtf8(reinterpret_cast<const uint8_t*>(t.text), length);
    m.texts.push_back(
        {Latin1ToUtf8(reinterpret_cast<const uint8_t*>(keyword.data()), keyword.size()), text,
         international});
  }
  png_timep time = nullptr;
  if (png_get_tIME(png, info, &time) != 0 && time != nullptr)
    m.time = PngTime{time->year, time->month, time->day, time->hour, time->minute, time->second};
  png_fixed_point gamma = 0;
  if (png_get_gAMA_fixed(png, info, &gamma) != 0 && gamma > 0)
    m.gamma = static_cast<uint32_t>(gamma);
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &x, &y, &unit) != 0)
    m.physical = PngPhysical{x, y, static_cast<uint8_t>(unit)};
  return m;
}

}  // namespace tgacli
