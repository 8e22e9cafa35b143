// What the command reads of a TGA file itself, beside the module: the header,
// the image ID, the colour map, the footer, the extension area and the
// developer directory. Every offset and size taken from the file is checked
// against the file's length before anything is read at it, and every read is
// checked; what the file does not hold is recorded as absent or cut short,
// never filled in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tgacli {

constexpr uint32_t kTgaHeaderBytes = 18;
constexpr uint32_t kTgaFooterBytes = 26;
constexpr uint32_t kExtensionBytes = 495;  // the fields of a TGA 2.0 extension area
constexpr uint32_t kColorCorrectionBytes = 2048;
constexpr uint16_t kResourcesTag = 20;  // the developer field with the host's image resources

// What a path names.
enum class InputKind {
  Missing,
  File,
  Directory,
  CharacterDevice,
  BlockDevice,
  Fifo,
  Socket,
  Other
};
// "a regular file", "a directory", "a character device", ...
const char* InputKindName(InputKind kind);

// An open regular file and its length; reads only what lies inside it.
class FileReader {
 public:
  FileReader(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t size() const { return size_; }
  // True when the `count` bytes at `offset` lie inside the file.
  bool Holds(uint64_t offset, uint64_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }
  // Reads them; false when they do not lie inside the file, or when the read
  // fails (then failed() says so).
  bool Read(uint64_t offset, void* to, size_t count);
  bool failed() const { return failed_; }

 private:
  int fd_;
  uint64_t size_;
  bool failed_ = false;
};

// A path opened for reading when it names a regular file.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // False, with `error` set, when the path cannot be opened or is not a
  // regular file (kind() then says what it is).
  bool Open(const std::string& path, std::string* error);
  // The same for a descriptor already open, which stays the caller's.
  bool Adopt(int fd, std::string* error);
  InputKind kind() const { return kind_; }
  FileReader& reader() { return reader_; }
  int descriptor() const { return fd_ >= 0 ? fd_ : adopted_; }

 private:
  int fd_ = -1;
  int adopted_ = -1;
  InputKind kind_ = InputKind::Missing;
  FileReader reader_{-1, 0};
};

struct TgaHeaderFields {
  uint8_t idLength = 0;
  uint8_t colorMapType = 0;
  uint8_t imageType = 0;  // as stored, run-length types included
  uint16_t colorMapFirst = 0;
  uint16_t colorMapLength = 0;
  uint8_t colorMapEntrySize = 0;
  uint16_t xOrigin = 0;
  uint16_t yOrigin = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t pixelDepth = 0;
  uint8_t descriptor = 0;

  bool runLength() const { return imageType >= 9; }
  // 1 colour-mapped, 2 true colour, 3 grayscale (9 to 11 less 8); other values as they are.
  uint8_t baseType() const {
    return imageType >= 9 ? static_cast<uint8_t>(imageType - 8) : imageType;
  }
  unsigned attributeBits() const { return descriptor & 0x0Fu; }
  bool rightToLeft() const { return (descriptor & 0x10) != 0; }
  bool topDown() const { return (descriptor & 0x20) != 0; }
  unsigned bytesPerPixel() const { return (pixelDepth + 7u) / 8u; }
  // The colour map's bytes by the header (0 without a colour map).
  uint64_t colorMapBytes() const {
    return colorMapType == 1 ? uint64_t{(colorMapEntrySize + 7u) / 8u} * colorMapLength : 0;
  }
  uint64_t imageDataOffset() const { return kTgaHeaderBytes + idLength + colorMapBytes(); }
  uint64_t rowBytes() const { return uint64_t{bytesPerPixel()} * width; }
};

// "bottom-left", "bottom-right", "top-left" or "top-right": where the first
// pixel of the file lies.
const char* Orientation(const TgaHeaderFields& h);
// "colour-mapped", "true colour", "grayscale", or "" for other types.
const char* ImageTypeName(uint8_t imageType);

// A text field of the extension area, as UTF-8, and whether the file ends it
// with a NUL within its width as it should.
struct TextField {
  std::string text;
  bool terminated = true;
};

struct ExtensionArea {
  uint32_t offset = 0;
  uint64_t size = 0;      // from its offset to the footer
  bool complete = false;  // the file holds all 495 bytes of its fields; else none is read
  uint16_t declaredSize = 0;
  TextField author;
  TextField comments[4];  // four lines of 80 characters
  uint16_t month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
  TextField jobName;
  uint16_t jobHours = 0, jobMinutes = 0, jobSeconds = 0;
  TextField software;
  uint16_t softwareVersion = 0;  // times 100
  uint8_t versionLetter = ' ';
  uint32_t keyColor = 0;  // A, R, G, B from the high byte down
  uint16_t aspectNumerator = 0, aspectDenominator = 0;
  uint16_t gammaNumerator = 0, gammaDenominator = 0;
  uint32_t colorCorrectionOffset = 0;
  uint32_t postageStampOffset = 0;
  uint32_t scanLineOffset = 0;
  int attributesType = -1;
  // The postage stamp's own width and height, when its two bytes are in the file.
  std::optional<uint8_t> stampWidth, stampHeight;

  bool dateSet() const { return month || day || year || hour || minute || second; }
  bool jobTimeSet() const { return jobHours || jobMinutes || jobSeconds; }
  // The comment lines, trailing empty ones dropped, joined by newlines.
  std::string CommentText() const;
  // "YYYY-MM-DD hh:mm:ss", or "" when not set.
  std::string DateText() const;
  // "2.00", "1.17b", or "" when not set.
  std::string VersionText() const;
};

struct DeveloperField {
  uint16_t tag = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
};

struct DeveloperDirectory {
  uint32_t offset = 0;
  uint16_t count = 0;                   // the tag count as stored
  std::vector<DeveloperField> entries;  // those of them the file holds
  bool countInFile = false;             // the file holds the count itself
};

struct FileFacts {
  InputKind kind = InputKind::Missing;
  uint64_t fileSize = 0;
  uint8_t head[16] = {};  // the first bytes, for naming what a file is
  size_t headBytes = 0;
  bool hasHeader = false;  // the file holds 18 bytes
  uint8_t header[kTgaHeaderBytes] = {};
  TgaHeaderFields fields;
  std::string imageId;            // the ID's bytes the file holds (raw)
  std::vector<uint8_t> colorMap;  // the colour map's bytes the file holds
  bool hasFooter = false;
  uint32_t extensionOffset = 0;
  uint32_t developerOffset = 0;
  uint8_t footerDot = 0;   // the byte after the signature: "." in a sound footer
  uint8_t footerLast = 0;  // and the last byte: NUL
  std::optional<ExtensionArea> extension;
  std::optional<DeveloperDirectory> developer;
  bool readFailed = false;  // a read inside the file failed

  uint64_t footerOffset() const { return fileSize - kTgaFooterBytes; }
};

// Reads what the file holds. Never fails on what the file says; false only
// when a read inside the file fails.
bool ReadFacts(FileReader& reader, FileFacts* facts);

// Opens `path` and reads its facts; false with `error` when it cannot be
// opened, is not a regular file, is shorter than a header, or a read fails.
bool ReadFileFacts(const std::string& path, FileFacts* facts, std::string* error);

}  // namespace tgacli
