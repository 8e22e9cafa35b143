/*
 * Turns raw bytes into text fit to print. FieldText trims a fixed-width field and hands the rest
 * to Latin1ToUtf8; Printable walks a string with NextCodePoint and escapes whatever that decoder
 * rejects or finds to be a control character. FieldText keeps control characters in its result, so
 * that text still has to pass through Printable before it reaches a terminal.
 */
#include "inspect/TextFields.h"

#include <cstdio>

namespace tgacli {

std::string Latin1ToUtf8(const uint8_t* p, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = p[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // A Latin-1 value is its own code point, at most U+00FF, so two bytes hold it: 0xE9 becomes
      // 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string FieldText(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  while (len > 0 && p[len - 1] == ' ') --len;
  return Latin1ToUtf8(p, len);
}

int32_t NextCodePoint(const std::string& s, size_t* i) {
  const auto byte = [&s](size_t k) { return static_cast<uint8_t>(s[k]); };
  // *i must be below s.size(), as the loop in Printable ensures.
  const uint8_t lead = byte(*i);
  if (lead < 0x80) {
    ++*i;
    return lead;
  }
  size_t more = 0;
  int32_t cp = 0;
  int32_t least = 0;
  // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to the refusal below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
    cp = lead & 0x1F;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    cp = lead & 0x0F;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    cp = lead & 0x07;
    least = 0x10000;
  } else {
    ++*i;
    return -1;
  }
  // *i + more is the index of the sequence's last byte, so reaching s.size() means the text is cut
  // short.
  if (*i + more >= s.size()) {
    ++*i;
    return -1;
  }
  for (size_t k = 1; k <= more; ++k) {
    const uint8_t c = byte(*i + k);
    if ((c & 0xC0) != 0x80) {
      ++*i;
      return -1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms, surrogates and code points beyond Unicode are not UTF-8.
  if (cp < least || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    ++*i;
    return -1;
  }
  *i += more + 1;
  return cp;
}

std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const int32_t cp = NextCodePoint(text, &i);
    char hex[16];
    if (cp < 0) {
      // A failed decode moved i by one byte, so only text[at] is escaped and the next round starts
      // right after it.
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<uint8_t>(text[at]));
      out += hex;
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(cp));
      out += hex;
    } else {
      out.append(text, at, i - at);
    }
  }
  return out;
}

std::string Number(uint64_t n) { return std::to_string(n); }

std::string HexByte(unsigned byte) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02x", byte & 0xFFu);
  return b;
}

const char* KindName(int16_t mode) {
  return mode == 1 ? "grayscale" : mode == 2 ? "indexed colour" : "RGB";
}

std::string Counted(uint64_t n, const char* one, const char* many) {
  return Number(n) + " " + (n == 1 ? one : many);
}

}  // namespace tgacli
