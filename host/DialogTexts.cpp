#include "host/DialogTexts.h"

#include <cstdint>
#include <cstring>

#include "host/WideText.h"

namespace tgahost {

namespace {

constexpr uint32_t kSetFont = 0x40;  // DS_SETFONT: a point size and a face follow the caption
constexpr size_t kTemplateBytes = 18;
constexpr size_t kItemBytes = 18;

uint16_t Word(const uint8_t* p) {
  uint16_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// A string or an ordinal (0xFFFF and its number) at *p, moved past; the text
// of a string, "" for an ordinal.
std::string Text(const uint8_t** p) {
  if (Word(*p) == 0xFFFF) {
    *p += 4;
    return "";
  }
  std::u16string units;
  for (; Word(*p) != 0; *p += 2) units += static_cast<char16_t>(Word(*p));
  *p += 2;
  return Utf8FromUtf16(units.data(), units.size());
}

}  // namespace

std::vector<std::string> DialogTexts(const void* dialogTemplate) {
  const auto* start = static_cast<const uint8_t*>(dialogTemplate);
  uint32_t style;
  std::memcpy(&style, start, sizeof style);
  const uint16_t items = Word(start + 8);
  const uint8_t* p = start + kTemplateBytes;
  Text(&p);  // menu
  Text(&p);  // class
  std::vector<std::string> texts{Text(&p)};
  if (style & kSetFont) {
    p += 2;
    Text(&p);
  }
  for (uint16_t i = 0; i < items; ++i) {
    p = start + ((p - start + 3) & ~ptrdiff_t{3});  // each item on a DWORD
    p += kItemBytes;
    Text(&p);  // class
    std::string text = Text(&p);
    p += 2 + Word(p);  // creation data
    if (!text.empty()) texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace tgahost
