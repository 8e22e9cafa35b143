#include "cli/files/ConsoleText.h"

#include <algorithm>
#include <cerrno>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#endif

#include "cli/files/Descriptors.h"
#include "host/WideText.h"

namespace tgacli {

size_t WholeCharacters(std::string_view text) {
  // A lead byte among the last three whose sequence runs past the end.
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<uint8_t>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? text.size() - back : text.size();
  }
  return text.size();
}

std::u16string ConsoleUnits(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t c = 0;
    if (!tgahost::NextWtf8(text, &i, &c)) {
      units += u'\uFFFD';
      ++i;
    } else if (c < 0x10000) {
      units += static_cast<char16_t>(c);
    } else {
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return units;
}

bool WriteToConsole(int fd, std::string_view text) {
#if defined(_WIN32)
  const std::u16string units = ConsoleUnits(text);
  HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  // In pieces: old consoles take no more than 64 KiB at once.
  for (size_t at = 0; at < units.size();) {
    size_t piece = std::min<size_t>(units.size() - at, 8192);
    if (piece > 1 && tgahost::IsLeadSurrogate(units[at + piece - 1])) --piece;  // a pair whole
    std::wstring wide(units.begin() + static_cast<std::ptrdiff_t>(at),
                      units.begin() + static_cast<std::ptrdiff_t>(at + piece));
    DWORD written = 0;
    if (!WriteConsoleW(console, wide.data(), static_cast<DWORD>(piece), &written, nullptr) ||
        written == 0) {
      errno = EIO;
      return false;
    }
    at += written;
  }
  return true;
#else
  return WriteFully(fd, text.data(), text.size());
#endif
}

bool ConsoleWriter::Write(const char* text, size_t size) {
  pending_.append(text, size);
  const size_t whole = WholeCharacters(pending_);
  const bool ok = WriteToConsole(fd_, std::string_view(pending_).substr(0, whole));
  pending_.erase(0, whole);
  return ok;
}

int ConsoleBuffer::overflow(int c) {
  if (c == traits_type::eof()) return traits_type::not_eof(c);
  const char ch = static_cast<char>(c);
  return writer_.Write(&ch, 1) ? c : traits_type::eof();
}

std::streamsize ConsoleBuffer::xsputn(const char* s, std::streamsize n) {
  return writer_.Write(s, static_cast<size_t>(n)) ? n : 0;
}

}  // namespace tgacli
