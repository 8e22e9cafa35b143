// Small TGA files built in memory for tests, and temporary files to hold them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Files are opened in binary mode wherever the C library knows a text mode.
#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace tgatest {

using Bytes = std::vector<uint8_t>;

struct TgaHeader {
  uint8_t idLength = 0;
  uint8_t colorMapType = 0;
  uint8_t imageType = 2;
  uint16_t colorMapFirst = 0;
  uint16_t colorMapLength = 0;
  uint8_t colorMapEntrySize = 0;
  uint16_t width = 1;
  uint16_t height = 1;
  uint8_t pixelDepth = 24;
  uint8_t descriptor = 0;
};

Bytes HeaderBytes(const TgaHeader& h);
// A 26-byte footer with the two offsets; `dot` is the byte after the signature.
Bytes FooterBytes(uint32_t extensionOffset, uint32_t developerOffset, uint8_t dot = '.');
void Append(Bytes& to, const Bytes& more);
void PutLe16(Bytes& to, uint32_t v);
void PutLe32(Bytes& to, uint32_t v);

// A whole file: header, ID bytes (idLength of them, filled with 'I'), colour
// map bytes, data, then optionally a footer (no areas).
Bytes BuildTga(const TgaHeader& h, const Bytes& colorMap, const Bytes& data, bool footer = false);

// A temporary file that goes away with the object.
class TempFile {
 public:
  explicit TempFile(const Bytes& contents, const std::string& suffix = ".tga");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  int OpenForReading() const;  // a fresh descriptor, the caller closes it

 private:
  std::string path_;
};

// A temporary directory removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
// Where the peer corpus lies, or "" when it is not beside the project.
std::string CorpusDir();
// Every file its manifest names, by name, with its bytes; none without it.
std::vector<std::pair<std::string, Bytes>> CorpusFiles();

}  // namespace tgatest
