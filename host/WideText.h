// Text between UTF-16, which Windows' wide calls take and give, and UTF-8,
// which the host and the command keep inside.
//
// A Windows file name is a sequence of 16-bit units that need not be valid
// UTF-16: NTFS takes a surrogate without its partner. Such a unit becomes the
// three bytes UTF-8 would give its code point (WTF-8), and goes back to the
// same unit, so that every name the system gives can be opened again. A
// valid pair becomes the four bytes of its code point, as in UTF-8; a lead
// surrogate's three bytes followed by a trail's are read back as that pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tgahost {

inline bool IsLeadSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsTrailSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// `n` units of UTF-16 as UTF-8, unpaired surrogates as WTF-8. `Unit` is
// char16_t, or wchar_t where it has 16 bits.
template <typename Unit>
std::string Utf8FromUtf16(const Unit* p, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = static_cast<uint16_t>(p[i]);
    if (IsLeadSurrogate(c) && i + 1 < n && IsTrailSurrogate(static_cast<uint16_t>(p[i + 1])))
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint16_t>(p[++i]) - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

template <typename Unit>
std::string Utf8FromUtf16(std::basic_string_view<Unit> text) {
  return Utf8FromUtf16(text.data(), text.size());
}

// Decodes the sequence at text[*i] into *c and moves *i past it; false (and
// *i left) for bytes that start no sequence of UTF-8 or WTF-8: a stray
// continuation byte, a sequence cut short, an overlong form, past U+10FFFF.
bool NextWtf8(std::string_view text, size_t* i, uint32_t* c);

// UTF-8 (or WTF-8) as UTF-16 in `out`; false when `text` holds bytes that are
// neither, and then `out` holds what came before them.
template <typename Unit>
bool Utf16FromUtf8(std::string_view text, std::basic_string<Unit>* out) {
  out->clear();
  out->reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t c = 0;
    if (!NextWtf8(text, &i, &c)) return false;
    if (c < 0x10000) {
      *out += static_cast<Unit>(c);
    } else {
      *out += static_cast<Unit>(0xD800 + ((c - 0x10000) >> 10));
      *out += static_cast<Unit>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return true;
}

}  // namespace tgahost
