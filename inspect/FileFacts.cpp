#include "inspect/FileFacts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/FileAccess.h"
#include "inspect/TextFields.h"

namespace tgacli {

namespace {

#if defined(_WIN32)
constexpr int kOpenFlags = O_RDONLY | O_BINARY;
using StatRecord = struct _stat64;
int StatPath(const char* path, StatRecord* st) { return _stat64(path, st); }
int StatOpen(int fd, StatRecord* st) { return _fstat64(fd, st); }
#else
// Not blocking: a path swapped for a FIFO after the check must not hang the open.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK;
using StatRecord = struct stat;
int StatPath(const char* path, StatRecord* st) { return stat(path, st); }
int StatOpen(int fd, StatRecord* st) { return fstat(fd, st); }
#endif

InputKind KindOf(const StatRecord& st) {
  if (S_ISREG(st.st_mode)) return InputKind::File;
  if (S_ISDIR(st.st_mode)) return InputKind::Directory;
  if (S_ISCHR(st.st_mode)) return InputKind::CharacterDevice;
#if defined(S_ISBLK)
  if (S_ISBLK(st.st_mode)) return InputKind::BlockDevice;
#endif
#if defined(S_ISFIFO)
  if (S_ISFIFO(st.st_mode)) return InputKind::Fifo;
#endif
#if defined(S_ISSOCK)
  if (S_ISSOCK(st.st_mode)) return InputKind::Socket;
#endif
  return InputKind::Other;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (uint32_t{Le16(p + 2)} << 16); }

TextField Field(const uint8_t* p, size_t n) {
  return {FieldText(p, n), std::memchr(p, 0, n) != nullptr};
}

TgaHeaderFields ParseHeader(const uint8_t* h) {
  TgaHeaderFields f;
  f.idLength = h[0];
  f.colorMapType = h[1];
  f.imageType = h[2];
  f.colorMapFirst = Le16(h + 3);
  f.colorMapLength = Le16(h + 5);
  f.colorMapEntrySize = h[7];
  f.xOrigin = Le16(h + 8);
  f.yOrigin = Le16(h + 10);
  f.width = Le16(h + 12);
  f.height = Le16(h + 14);
  f.pixelDepth = h[16];
  f.descriptor = h[17];
  return f;
}

// The extension area's fields, when the file holds all of them before the footer.
bool ReadExtension(FileReader& reader, FileFacts* facts) {
  ExtensionArea ext;
  ext.offset = facts->extensionOffset;
  ext.size = facts->footerOffset() - ext.offset;
  if (ext.size >= kExtensionBytes) {
    uint8_t e[kExtensionBytes];
    if (!reader.Read(ext.offset, e, sizeof e)) return false;
    ext.complete = true;
    ext.declaredSize = Le16(e);
    ext.author = Field(e + 2, 41);
    for (int line = 0; line < 4; ++line) ext.comments[line] = Field(e + 43 + 81 * line, 81);
    ext.month = Le16(e + 367);
    ext.day = Le16(e + 369);
    ext.year = Le16(e + 371);
    ext.hour = Le16(e + 373);
    ext.minute = Le16(e + 375);
    ext.second = Le16(e + 377);
    ext.jobName = Field(e + 379, 41);
    ext.jobHours = Le16(e + 420);
    ext.jobMinutes = Le16(e + 422);
    ext.jobSeconds = Le16(e + 424);
    ext.software = Field(e + 426, 41);
    ext.softwareVersion = Le16(e + 467);
    ext.versionLetter = e[469];
    ext.keyColor = Le32(e + 470);
    ext.aspectNumerator = Le16(e + 474);
    ext.aspectDenominator = Le16(e + 476);
    ext.gammaNumerator = Le16(e + 478);
    ext.gammaDenominator = Le16(e + 480);
    ext.colorCorrectionOffset = Le32(e + 482);
    ext.postageStampOffset = Le32(e + 486);
    ext.scanLineOffset = Le32(e + 490);
    ext.attributesType = e[494];
    uint8_t wh[2];
    if (ext.postageStampOffset != 0 && reader.Holds(ext.postageStampOffset, 2)) {
      if (!reader.Read(ext.postageStampOffset, wh, 2)) return false;
      ext.stampWidth = wh[0];
      ext.stampHeight = wh[1];
    }
  } else if (ext.size >= 2) {
    uint8_t size[2];
    if (!reader.Read(ext.offset, size, 2)) return false;
    ext.declaredSize = Le16(size);
  }
  facts->extension = ext;
  return true;
}

// The developer directory: its count and the entries the file holds.
bool ReadDeveloper(FileReader& reader, FileFacts* facts) {
  DeveloperDirectory dir;
  dir.offset = facts->developerOffset;
  uint8_t count[2];
  if (reader.Holds(dir.offset, 2)) {
    if (!reader.Read(dir.offset, count, 2)) return false;
    dir.countInFile = true;
    dir.count = Le16(count);
    const uint64_t inFile = (reader.size() - dir.offset - 2) / 10;
    const size_t n = dir.count < inFile ? dir.count : static_cast<size_t>(inFile);
    std::vector<uint8_t> bytes(n * 10);
    if (n > 0 && !reader.Read(uint64_t{dir.offset} + 2, bytes.data(), bytes.size())) return false;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* e = bytes.data() + 10 * i;
      dir.entries.push_back({Le16(e), Le32(e + 2), Le32(e + 6)});
    }
  }
  facts->developer = std::move(dir);
  return true;
}

bool Failed(FileFacts* facts) {
  facts->readFailed = true;
  return false;
}

}  // namespace

const char* InputKindName(InputKind kind) {
  switch (kind) {
    case InputKind::Missing:
      return "a missing file";
    case InputKind::File:
      return "a regular file";
    case InputKind::Directory:
      return "a directory";
    case InputKind::CharacterDevice:
      return "a character device";
    case InputKind::BlockDevice:
      return "a block device";
    case InputKind::Fifo:
      return "a FIFO (named pipe)";
    case InputKind::Socket:
      return "a socket";
    case InputKind::Other:
      break;
  }
  return "not a regular file";
}

bool FileReader::Read(uint64_t offset, void* to, size_t count) {
  if (!Holds(offset, count)) return false;
  auto* out = static_cast<uint8_t*>(to);
  constexpr size_t kPiece = size_t{1} << 20;
  while (count > 0) {
    const size_t n = count < kPiece ? count : kPiece;
    if (tgahost::ReadAt(fd_, out, static_cast<unsigned>(n), static_cast<int64_t>(offset)) !=
        tgahost::ReadOutcome::Done) {
      failed_ = true;
      return false;
    }
    out += n;
    offset += n;
    count -= n;
  }
  return true;
}

InputFile::~InputFile() {
  if (fd_ >= 0) close(fd_);
}

bool InputFile::Open(const std::string& path, std::string* error) {
  StatRecord st;
  if (StatPath(path.c_str(), &st) != 0) {
    *error = std::string("cannot open the file: ") + std::strerror(errno);
    kind_ = InputKind::Missing;
    return false;
  }
  kind_ = KindOf(st);
  if (kind_ != InputKind::File) {
    *error = std::string("it is ") + InputKindName(kind_) + ", not a file";
    return false;
  }
  fd_ = open(path.c_str(), kOpenFlags);
  if (fd_ < 0) {
    *error = std::string("cannot open the file: ") + std::strerror(errno);
    kind_ = InputKind::Missing;
    return false;
  }
  if (StatOpen(fd_, &st) != 0 || KindOf(st) != InputKind::File) {
    kind_ = KindOf(st);
    *error = std::string("it is ") + InputKindName(kind_) + ", not a file";
    return false;
  }
  reader_ = FileReader(fd_, static_cast<uint64_t>(st.st_size));
  return true;
}

bool InputFile::Adopt(int fd, std::string* error) {
  StatRecord st;
  if (StatOpen(fd, &st) != 0) {
    *error = std::string("cannot read the file: ") + std::strerror(errno);
    kind_ = InputKind::Missing;
    return false;
  }
  kind_ = KindOf(st);
  if (kind_ != InputKind::File) {
    *error = std::string("it is ") + InputKindName(kind_) + ", not a file";
    return false;
  }
  adopted_ = fd;
  reader_ = FileReader(fd, static_cast<uint64_t>(st.st_size));
  return true;
}

const char* Orientation(const TgaHeaderFields& h) {
  static const char* const names[] = {"bottom-left", "bottom-right", "top-left", "top-right"};
  return names[(h.descriptor >> 4) & 3];
}

const char* ImageTypeName(uint8_t imageType) {
  switch (imageType >= 9 ? imageType - 8 : imageType) {
    case 1:
      return "colour-mapped";
    case 2:
      return "true colour";
    case 3:
      return "grayscale";
    default:
      return "";
  }
}

std::string ExtensionArea::CommentText() const {
  int last = 3;
  while (last >= 0 && comments[last].text.empty()) --last;
  std::string text;
  for (int line = 0; line <= last; ++line) {
    if (line > 0) text += "\n";
    text += comments[line].text;
  }
  return text;
}

std::string ExtensionArea::DateText() const {
  if (!dateSet()) return "";
  char date[48];
  std::snprintf(date, sizeof date, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{year}, unsigned{month},
                unsigned{day}, unsigned{hour}, unsigned{minute}, unsigned{second});
  return date;
}

std::string ExtensionArea::VersionText() const {
  const bool letter = versionLetter != ' ' && versionLetter != 0;
  if (softwareVersion == 0 && !letter) return "";
  char v[24];
  std::snprintf(v, sizeof v, "%u.%02u", softwareVersion / 100u, softwareVersion % 100u);
  std::string text = v;
  if (letter) text += Latin1ToUtf8(&versionLetter, 1);
  return text;
}

bool ReadFacts(FileReader& reader, FileFacts* facts) {
  facts->fileSize = reader.size();
  facts->headBytes =
      reader.size() < sizeof facts->head ? static_cast<size_t>(reader.size()) : sizeof facts->head;
  if (!reader.Read(0, facts->head, facts->headBytes)) return Failed(facts);
  if (!reader.Holds(0, kTgaHeaderBytes)) return true;
  facts->hasHeader = true;
  std::memcpy(facts->header, facts->head, sizeof facts->head);
  if (!reader.Read(16, facts->header + 16, 2)) return Failed(facts);
  facts->fields = ParseHeader(facts->header);
  const TgaHeaderFields& h = facts->fields;

  const uint64_t idInFile =
      reader.Holds(kTgaHeaderBytes, h.idLength) ? h.idLength : reader.size() - kTgaHeaderBytes;
  facts->imageId.resize(static_cast<size_t>(idInFile));
  if (idInFile > 0 && !reader.Read(kTgaHeaderBytes, facts->imageId.data(), facts->imageId.size()))
    return Failed(facts);

  const uint64_t mapOffset = kTgaHeaderBytes + uint64_t{h.idLength};
  if (h.colorMapBytes() > 0 && mapOffset < reader.size()) {
    const uint64_t rest = reader.size() - mapOffset;
    facts->colorMap.resize(
        static_cast<size_t>(h.colorMapBytes() < rest ? h.colorMapBytes() : rest));
    if (!reader.Read(mapOffset, facts->colorMap.data(), facts->colorMap.size()))
      return Failed(facts);
  }

  if (!reader.Holds(0, kTgaFooterBytes)) return true;
  uint8_t footer[kTgaFooterBytes];
  if (!reader.Read(reader.size() - kTgaFooterBytes, footer, sizeof footer)) return Failed(facts);
  if (std::memcmp(footer + 8, "TRUEVISION-XFILE", 16) != 0) return true;
  facts->hasFooter = true;
  facts->extensionOffset = Le32(footer);
  facts->developerOffset = Le32(footer + 4);
  facts->footerDot = footer[24];
  facts->footerLast = footer[25];
  // Areas the footer puts before the footer itself are read; others only named.
  if (facts->extensionOffset != 0 && facts->extensionOffset <= facts->footerOffset() &&
      !ReadExtension(reader, facts))
    return Failed(facts);
  if (facts->developerOffset != 0 && !ReadDeveloper(reader, facts)) return Failed(facts);
  return true;
}

bool ReadFileFacts(const std::string& path, FileFacts* facts, std::string* error) {
  InputFile file;
  if (!file.Open(path, error)) {
    facts->kind = file.kind();
    return false;
  }
  facts->kind = InputKind::File;
  if (!ReadFacts(file.reader(), facts)) {
    *error = std::string("the file could not be read: ") + std::strerror(errno);
    return false;
  }
  if (!facts->hasHeader) {
    *error = facts->fileSize == 0 ? "the file is empty"
                                  : "the file is " + std::to_string(facts->fileSize) +
                                        " bytes, shorter than a TGA header (18 bytes)";
    return false;
  }
  return true;
}

}  // namespace tgacli
