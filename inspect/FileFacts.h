// What the command reads of a TGA file itself, beside the module: the header,
// the image ID, the colour map, the footer, the extension area and the
// developer directory, each parsed by format/. Every offset and size taken
// from the file is checked against the file's length before anything is read
// at it, and every read is checked; what the file does not hold is recorded
// as absent or cut short, never filled in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/Areas.h"
#include "format/Extension.h"
#include "format/Footer.h"
#include "format/Header.h"

namespace tgacli {

// What a path names.
enum class InputKind { Missing, File, Folder, CharacterDevice, BlockDevice, Fifo, Socket, Other };
// "a regular file", "a folder", "a character device", ...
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

// "bottom-left", "bottom-right", "top-left" or "top-right": where the first
// pixel of the file lies.
const char* Orientation(const tgaformat::Header& h);
// "colour-mapped", "true colour", "grayscale", or "" for other types.
const char* ImageTypeName(uint8_t imageType);
// One of TGA's image types: 1 to 3, and the same run-length encoded (9 to 11).
bool KnownImageType(uint8_t imageType);

// A text field of the extension area, as UTF-8, and whether the file ends it
// with a NUL within its width as it should.
struct TextField {
  std::string text;
  bool terminated = true;
};

struct ExtensionArea {
  uint32_t offset = 0;
  // Its bytes by the module's rule: up to a developer directory that starts
  // after it, else up to the footer.
  uint64_t size = 0;
  bool endsAtDeveloperDirectory = false;
  bool complete = false;  // it holds all the bytes of its fields; else none is read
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

struct DeveloperDirectory {
  uint32_t offset = 0;
  uint16_t count = 0;                              // the tag count as stored
  std::vector<tgaformat::DeveloperEntry> entries;  // those of them the file holds
  bool countInFile = false;                        // the file holds the count itself
  // The first entry with the host's image resources among those the module
  // walks, with what lies past the end of the file read as zeros, as the
  // module reads it.
  std::optional<tgaformat::DeveloperEntry> resources;
};

struct FileFacts {
  InputKind kind = InputKind::Missing;
  uint64_t fileSize = 0;
  uint8_t head[16] = {};  // the first bytes, for naming what a file is
  size_t headBytes = 0;
  bool hasHeader = false;  // the file holds a whole header
  tgaformat::Header header{};
  std::string imageId;            // the ID's bytes the file holds (raw)
  std::vector<uint8_t> colorMap;  // the colour map's bytes the file holds
  tgaformat::Footer footer{};     // present: the file ends in a footer's signature
  std::optional<ExtensionArea> extension;
  std::optional<DeveloperDirectory> developer;

  uint64_t footerOffset() const { return fileSize - tgaformat::kFooterBytes; }
  // The footer's offsets that lie at or before it; 0 for none, or one past it.
  uint32_t ExtensionOffsetInFile() const;
  uint32_t DeveloperOffsetInFile() const;
  // Where the developer area ends by the module's rule: at an extension
  // area that starts at or after its directory, else at the footer.
  uint64_t DeveloperAreaEnd() const;
  // A footer the module accepts: its signature followed by ".", and both
  // offsets at or before the footer.
  bool SoundFooter() const;
  // What the image ID, the colour map and the image data must lie before,
  // and where the module's image-data area ends (its bytes, for raw rows
  // that all lie before the limit), as format/ gives them.
  tgaformat::Limit ImageLimit() const;
  tgaformat::ImageDataArea ImageDataArea() const;
};

// Reads what the file holds. Never fails on what the file says; false only
// when a read inside the file fails.
bool ReadFacts(FileReader& reader, FileFacts* facts);

}  // namespace tgacli
