#include "cli/metadata/PngMetadataChunks.h"

#include <zlib.h>

#include <cstring>

#include "inspect/TextFields.h"

namespace tgacli {

namespace {

constexpr size_t kLongestKeyword = 79;

void Put32(std::vector<uint8_t>& to, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) to.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t Get32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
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

// The zlib stream `data` inflated, at most `cap` bytes of it.
bool Inflate(const uint8_t* data, size_t size, size_t cap, std::string* out, std::string* why) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    *why = "there is not enough memory to inflate its text";
    return false;
  }
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  char piece[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(piece);
    z.avail_out = sizeof piece;
    status = inflate(&z, Z_NO_FLUSH);
    const size_t got = sizeof piece - z.avail_out;
    if (out->size() + got > cap) {
      inflateEnd(&z);
      *why = "its text inflates to more than the " +
             (cap >= (size_t{1} << 20) && cap % (size_t{1} << 20) == 0
                  ? Number(cap >> 20) + " MiB"
                  : Counted(cap, "byte", "bytes")) +
             " the command reads of a chunk";
      return false;
    }
    out->append(piece, got);
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) {
    *why = "its compressed text is damaged";
    return false;
  }
  return true;
}

// The keyword that starts a text chunk, and where what follows it starts.
bool Keyword(const uint8_t* data, size_t size, std::string* keyword, size_t* after,
             std::string* why) {
  const void* nul = std::memchr(data, 0, size);
  const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
  if (nul == nullptr || n == 0 || n > kLongestKeyword) {
    *why = "it has no keyword of 1 to 79 characters";
    return false;
  }
  *keyword = Latin1ToUtf8(data, n);
  *after = n + 1;
  return true;
}

PngChunk Chunk(const char* type) {
  PngChunk c;
  std::memcpy(c.type.data(), type, 4);
  return c;
}

}  // namespace

std::vector<PngChunk> MetadataChunks(const PngMetadata& m) {
  std::vector<PngChunk> chunks;
  if (m.gamma != 0) {
    PngChunk gamma = Chunk("gAMA");
    Put32(gamma.data, m.gamma);
    chunks.push_back(gamma);
  }
  if (m.physical) {
    PngChunk p = Chunk("pHYs");
    Put32(p.data, m.physical->x);
    Put32(p.data, m.physical->y);
    p.data.push_back(m.physical->unit);
    chunks.push_back(p);
  }
  if (m.time) {
    const PngTime& t = *m.time;
    PngChunk time = Chunk("tIME");
    time.data = {static_cast<uint8_t>(t.year >> 8),
                 static_cast<uint8_t>(t.year),
                 t.month,
                 t.day,
                 t.hour,
                 t.minute,
                 t.second};
    chunks.push_back(time);
  }
  for (const PngText& t : m.texts) {
    PngChunk c = Chunk(t.international ? "iTXt" : "tEXt");
    const std::string keyword = Latin1(t.keyword);
    c.data.insert(c.data.end(), keyword.begin(), keyword.end());
    c.data.push_back(0);
    // iTXt: not compressed, no language, no translated keyword.
    if (t.international) c.data.insert(c.data.end(), {0, 0, 0, 0});
    const std::string text = t.international ? t.text : Latin1(t.text);
    c.data.insert(c.data.end(), text.begin(), text.end());
    chunks.push_back(c);
  }
  return chunks;
}

bool AddMetadataChunk(const char* type, const uint8_t* data, size_t size, size_t inflatedCap,
                      PngMetadata* m, std::string* why) {
  auto is = [type](const char* t) { return std::memcmp(type, t, 4) == 0; };
  auto sized = [&](size_t want) {
    if (size == want) return true;
    *why = "it holds " + Counted(size, "byte", "bytes") + " where it should hold " + Number(want);
    return false;
  };
  if (is("tIME")) {
    if (!sized(7)) return false;
    m->time = PngTime{static_cast<uint16_t>((data[0] << 8) | data[1]),
                      data[2],
                      data[3],
                      data[4],
                      data[5],
                      data[6]};
    return true;
  }
  if (is("gAMA")) {
    if (!sized(4)) return false;
    m->gamma = Get32(data);
    return true;
  }
  if (is("pHYs")) {
    if (!sized(9)) return false;
    m->physical = PngPhysical{Get32(data), Get32(data + 4), data[8]};
    return true;
  }
  const bool tEXt = is("tEXt"), zTXt = is("zTXt"), iTXt = is("iTXt");
  if (!tEXt && !zTXt && !iTXt) return true;
  PngText text;
  size_t at = 0;
  if (!Keyword(data, size, &text.keyword, &at, why)) return false;
  const uint8_t* rest = data + at;
  size_t left = size - at;
  if (tEXt) {
    text.text = Latin1ToUtf8(rest, left);
  } else if (zTXt) {
    std::string inflated;
    if (left < 1 || rest[0] != 0) {
      *why = "its compression method is none PNG has";
      return false;
    }
    if (!Inflate(rest + 1, left - 1, inflatedCap, &inflated, why)) return false;
    text.text = Latin1ToUtf8(reinterpret_cast<const uint8_t*>(inflated.data()), inflated.size());
  } else {
    // The compression flag and method, the language, the translated keyword.
    if (left < 2 || rest[0] > 1 || rest[1] != 0) {
      *why = "its compression is none PNG has";
      return false;
    }
    const bool compressed = rest[0] == 1;
    size_t i = 2;
    for (int field = 0; field < 2; ++field) {
      const void* nul = std::memchr(rest + i, 0, left - i);
      if (nul == nullptr) {
        *why = "its language or translated keyword is not ended";
        return false;
      }
      i = static_cast<size_t>(static_cast<const uint8_t*>(nul) - rest) + 1;
    }
    text.international = true;
    if (compressed) {
      if (!Inflate(rest + i, left - i, inflatedCap, &text.text, why)) return false;
    } else {
      text.text.assign(reinterpret_cast<const char*>(rest + i), left - i);
    }
  }
  m->texts.push_back(std::move(text));
  return true;
}

}  // namespace tgacli
