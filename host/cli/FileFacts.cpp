/*
 * Reads a TGA file's header, footer and extension area straight from its bytes, without the
 * module. ReadFileFacts works from the end of the file inwards: the size decides whether a footer
 * can exist, the footer's signature decides whether its offsets count, and the extension offset
 * decides whether an area is read. It returns false only when the file cannot be opened or is
 * shorter than a header; a missing later part just leaves its field at the default.
 */
#include "host/cli/FileFacts.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace tgacli {

namespace {

// Little-endian whatever the machine: bytes 0x34 0x12 give 0x1234.
uint32_t Le16(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }

// A text field: up to its first NUL, trailing spaces dropped.
std::string Text(const uint8_t* p, size_t n) {
  // A field without a NUL uses all n bytes, so no terminator is needed in the file.
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  std::string s(reinterpret_cast<const char*>(p), len);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

bool ReadFileFacts(const std::string& path, FileFacts* facts, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open the file";
    return false;
  }
  in.seekg(0, std::ios::end);
  facts->fileSize = in.tellg();
  // A failed tellg gives -1, which this test also catches.
  if (facts->fileSize < 18) {
    *error = "the file is shorter than a TGA header";
    return false;
  }
  in.seekg(0);
  in.read(reinterpret_cast<char*>(facts->header), 18);
  // An 18 to 25 byte file has a header but no room for a footer, and that is not an error.
  if (facts->fileSize < 26) return true;
  uint8_t footer[26];
  in.seekg(facts->fileSize - 26);
  in.read(reinterpret_cast<char*>(footer), 26);
  // The footer starts with two 4-byte offsets, so the signature begins at byte 8. Without it those
  // offsets are just image bytes and must not be used.
  if (std::memcmp(footer + 8, "TRUEVISION-XFILE", 16) != 0) return true;
  facts->hasFooter = true;
  facts->extensionOffset = Le32(footer);
  facts->developerOffset = Le32(footer + 4);
  const uint32_t footerOffset = static_cast<uint32_t>(facts->fileSize - 26);
  // Zero means no extension area. The raw offset stays in facts even when it points past the
  // footer, while extension stays empty.
  if (facts->extensionOffset == 0 || facts->extensionOffset > footerOffset) return true;
  ExtensionArea ext;
  ext.offset = facts->extensionOffset;
  // Measured up to the footer, not taken from a size field in the area.
  ext.size = footerOffset - ext.offset;
  // Too short to hold the fields up to byte 494, so just the offset and size are reported and
  // attributesType stays -1.
  if (ext.size < 495) {
    facts->extension = ext;
    return true;
  }
  uint8_t e[495];
  in.seekg(ext.offset);
  in.read(reinterpret_cast<char*>(e), sizeof e);
  ext.author = Text(e + 2, 41);
  // Four comment lines of 81 bytes each.
  for (int line = 0; line < 4; ++line) {
    const std::string text = Text(e + 43 + 81 * line, 81);
    if (text.empty()) continue;
    if (!ext.comments.empty()) ext.comments += "\n";
    ext.comments += text;
  }
  const uint32_t month = Le16(e + 367), day = Le16(e + 369), year = Le16(e + 371);
  if (year != 0 || month != 0 || day != 0) {
    // Six values of up to five digits, five separators and the NUL need at most 36 bytes.
    char date[40];
    std::snprintf(date, sizeof date, "%04u-%02u-%02u %02u:%02u:%02u", year, month, day,
                  Le16(e + 373), Le16(e + 375), Le16(e + 377));
    ext.date = date;
  }
  ext.software = Text(e + 426, 41);
  const uint32_t version = Le16(e + 467);
  // The version is stored times 100: 213 with letter b gives " 2.13b". A blank letter leaves a
  // trailing space, which the loop below removes.
  if (version != 0) {
    char v[16];
    std::snprintf(v, sizeof v, " %u.%02u%c", version / 100, version % 100,
                  e[469] == ' ' || e[469] == 0 ? ' ' : e[469]);
    ext.software += v;
    while (!ext.software.empty() && ext.software.back() == ' ') ext.software.pop_back();
  }
  const uint32_t gammaNum = Le16(e + 478), gammaDen = Le16(e + 480);
  // A ratio: 22 over 10 gives 2.2. A zero denominator leaves gamma at 0, meaning not set.
  if (gammaDen != 0) ext.gamma = static_cast<double>(gammaNum) / gammaDen;
  ext.attributesType = e[494];
  const uint32_t stamp = Le32(e + 486);
  if (stamp != 0 && stamp + 2 <= footerOffset) {
    uint8_t wh[2];
    // The stamp offset counts from the start of the file, not of the extension area. Its first two
    // bytes are the width and height.
    in.seekg(stamp);
    in.read(reinterpret_cast<char*>(wh), 2);
    ext.postageWidth = wh[0];
    ext.postageHeight = wh[1];
  }
  facts->extension = ext;
  return true;
}

}  // namespace tgacli
