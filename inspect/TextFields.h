// Text that comes from files and from the command line, made fit to print:
// TGA text fields decoded from Latin-1 into UTF-8, and control characters
// escaped before they reach a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tgacli {

// `n` bytes of Latin-1 as UTF-8.
std::string Latin1ToUtf8(const uint8_t* p, size_t n);

// A fixed-width text field of a TGA file: its bytes up to the first NUL,
// trailing spaces dropped (leading ones kept), as UTF-8.
std::string FieldText(const uint8_t* p, size_t n);

// `text` with every control character (C0, DEL and C1) and every byte that
// is not part of valid UTF-8 written as \xNN, so that nothing in it can move
// the cursor, ring the bell or talk to the terminal.
std::string Printable(const std::string& text);

// `n` in decimal, as every message writes a number.
std::string Number(uint64_t n);
// A byte as "0x2a".
std::string HexByte(unsigned byte);

// "1 byte", "2 bytes": `n` and the word for one of it or for many.
std::string Counted(uint64_t n, const char* one, const char* many);

// "grayscale", "indexed colour" or "RGB": a picture's kind by its host mode
// (1, 2 and 3).
const char* KindName(int16_t mode);

// Decodes one UTF-8 sequence at `s[*i]`: its code point, with *i moved past
// it; -1 (and *i moved by one byte) for a byte that starts no valid sequence.
int32_t NextCodePoint(const std::string& s, size_t* i);

}  // namespace tgacli
