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

#include "format/Faults.h"
#include "format/Layout.h"
#include "host/FileAccess.h"
#include "host/SystemNames.h"
#include "inspect/TextFields.h"

namespace tgacli {

namespace {

// Names go to the system through host/SystemNames: wide calls on Windows.
using StatRecord = tgahost::NameStat;
#if defined(_WIN32)
constexpr int kOpenFlags = O_RDONLY | O_BINARY;
int StatOpen(int fd, StatRecord* st) { return _fstat64(fd, st); }
#else
// Not blocking: a path swapped for a FIFO after the check must not hang the open.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK;
int StatOpen(int fd, StatRecord* st) { return fstat(fd, st); }
#endif

// The guarded tests are for macros that not every platform defines; without one, such an input
// falls through to Other.
InputKind KindOf(const StatRecord& st) {
  if (S_ISREG(st.st_mode)) return InputKind::File;
  if (S_ISDIR(st.st_mode)) return InputKind::Folder;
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

TextField Field(const tgaformat::TextField& field) {
  return {FieldText(field.bytes.data, field.bytes.size), field.Terminated()};
}

// The module refuses a file past 2 GiB unread; of one past 4 GiB, the areas
// are told as far as the footer's 32-bit offsets reach.
uint32_t SizeForAreas(uint64_t fileSize) {
  // A 5 GiB file gives 4294967295 here, where a plain cast would wrap it to 1 GiB.
  return fileSize > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(fileSize);
}

// The extension area's fields, when the area holds all of them.
bool ReadExtension(FileReader& reader, FileFacts* facts) {
  // Filled in locally and stored at the end, so a failed read leaves facts->extension empty.
  ExtensionArea ext;
  ext.offset = facts->footer.extensionOffset;
  // An end of 0 stands for the footer, which the area reaches unless a
  // developer directory follows it.
  const uint32_t end = tgaformat::ExtensionAreaEnd(ext.offset, facts->DeveloperOffsetInFile(), 0);
  ext.endsAtDeveloperDirectory = end != 0 && end < facts->footerOffset();
  // The subtraction from the footer's offset cannot wrap, because ReadFacts calls this only for an
  // area that starts at or before the footer. In a 1000-byte file with a 26-byte footer at 974, an
  // area at 479 with no directory after it has 495 bytes.
  ext.size = (end != 0 ? end : facts->footerOffset()) - ext.offset;
  if (ext.size >= tgaformat::kExtensionAreaBytes) {
    uint8_t e[tgaformat::kExtensionAreaBytes];
    if (!reader.Read(ext.offset, e, sizeof e)) return false;
    const tgaformat::ExtensionFields x = tgaformat::ParseExtension(e);
    ext.complete = true;
    ext.declaredSize = x.size;
    ext.author = Field(x.author);
    for (int line = 0; line < 4; ++line) ext.comments[line] = Field(x.comments[line]);
    ext.month = x.month;
    ext.day = x.day;
    ext.year = x.year;
    ext.hour = x.hour;
    ext.minute = x.minute;
    ext.second = x.second;
    ext.jobName = Field(x.jobName);
    ext.jobHours = x.jobHours;
    ext.jobMinutes = x.jobMinutes;
    ext.jobSeconds = x.jobSeconds;
    ext.software = Field(x.software);
    ext.softwareVersion = x.softwareVersion;
    ext.versionLetter = x.versionLetter;
    ext.keyColor = x.keyColor;
    ext.aspectNumerator = x.aspectNumerator;
    ext.aspectDenominator = x.aspectDenominator;
    ext.gammaNumerator = x.gammaNumerator;
    ext.gammaDenominator = x.gammaDenominator;
    ext.colorCorrectionOffset = x.colorCorrectionOffset;
    ext.postageStampOffset = x.postageStampOffset;
    ext.scanLineOffset = x.scanLineOffset;
    ext.attributesType = x.attributesType;
    uint8_t wh[tgaformat::kPostageStampHeadBytes];
    // Holds is asked first because Read also returns false for a place outside the file, and
    // ReadFacts would pass that on as a failed read. A stamp offset that points outside just
    // leaves the width and height unset.
    if (ext.postageStampOffset != 0 && reader.Holds(ext.postageStampOffset, sizeof wh)) {
      if (!reader.Read(ext.postageStampOffset, wh, sizeof wh)) return false;
      ext.stampWidth = wh[0];
      ext.stampHeight = wh[1];
    }
  } else if (ext.size >= sizeof(tgaformat::ExtensionFields::size)) {
    // Of the fields, only the size the area gives itself, which comes first.
    uint8_t e[tgaformat::kExtensionAreaBytes] = {};
    // This branch has a size below kExtensionAreaBytes, so the read fits the buffer and the bytes
    // after it stay zero.
    if (!reader.Read(ext.offset, e, static_cast<size_t>(ext.size))) return false;
    ext.declaredSize = tgaformat::ParseExtension(e).size;
  }
  facts->extension = ext;
  return true;
}

// The developer directory: its count and the entries the file holds, and the
// entry the module takes for the host's image resources.
bool ReadDeveloper(FileReader& reader, FileFacts* facts) {
  using tgaformat::kDeveloperCountBytes;
  using tgaformat::kDeveloperEntryBytes;
  DeveloperDirectory dir;
  dir.offset = facts->footer.developerOffset;
  uint8_t count[kDeveloperCountBytes];
  if (reader.Holds(dir.offset, sizeof count)) {
    if (!reader.Read(dir.offset, count, sizeof count)) return false;
    dir.countInFile = true;
    dir.count = tgaformat::ReadLe16(count);
    const uint64_t first = tgaformat::DeveloperEntryOffset(dir.offset, 0);
    // Rounds down, so an entry cut by the end of the file is not counted: 25 bytes left for
    // 10-byte entries give 2.
    const uint64_t inFile = (reader.size() - first) / kDeveloperEntryBytes;
    // Capped before the buffer is allocated, so a large count in a small file costs no more memory
    // than the file's own length calls for.
    const size_t n = dir.count < inFile ? dir.count : static_cast<size_t>(inFile);
    std::vector<uint8_t> bytes(n * kDeveloperEntryBytes);
    if (n > 0 && !reader.Read(first, bytes.data(), bytes.size())) return false;
    for (size_t i = 0; i < n; ++i)
      dir.entries.push_back(tgaformat::ParseDeveloperEntry(&bytes[i * kDeveloperEntryBytes]));
    // The module walks its entries up to the first with the resources' tag;
    // past the end of the file it reads zeros, which are no such entry.
    const uint16_t walked = tgaformat::DeveloperEntriesWalked(dir.count);
    // Goes one step past the whole entries, to the one the end of the file may cut. With a count
    // of 5 and 2 whole entries, 0 and 1 come from dir.entries, 2 is pieced together below, and the
    // loop stops, as later ones would be all zeros.
    for (size_t i = 0; i < walked && i <= n; ++i) {
      tgaformat::DeveloperEntry entry{};
      if (i < n) {
        entry = dir.entries[i];
      } else {
        uint8_t cut[kDeveloperEntryBytes] = {};
        const uint64_t at = tgaformat::DeveloperEntryOffset(dir.offset, static_cast<uint32_t>(i));
        const size_t held = at < reader.size() ? static_cast<size_t>(reader.size() - at) : 0;
        // Reads just the bytes that are there; the rest of the entry keeps the zeros it was set
        // to.
        if (held > 0 && !reader.Read(at, cut, held < sizeof cut ? held : sizeof cut)) return false;
        entry = tgaformat::ParseDeveloperEntry(cut);
      }
      if (entry.tag == tgaformat::kDeveloperTagResources) {
        dir.resources = entry;
        break;
      }
    }
  }
  facts->developer = std::move(dir);
  return true;
}

}  // namespace

// Worded to follow "it is " in the messages of Open and Adopt.
const char* InputKindName(InputKind kind) {
  switch (kind) {
    case InputKind::Missing:
      return "a missing file";
    case InputKind::File:
      return "a regular file";
    case InputKind::Folder:
      return "a folder";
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

// A range outside the file returns false with failed() unchanged, which is how a caller tells it
// from a read error. After an error the buffer may be partly filled. A count of 0 inside the file
// succeeds and leaves the buffer alone.
bool FileReader::Read(uint64_t offset, void* to, size_t count) {
  if (!Holds(offset, count)) return false;
  auto* out = static_cast<uint8_t*>(to);
  // Pieces of 1 MiB keep each count within the unsigned that ReadAt takes; 3 MiB and 5 bytes take
  // four reads.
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

// Closes what Open opened; an adopted descriptor is held in adopted_ and left to its owner.
InputFile::~InputFile() {
  if (fd_ >= 0) close(fd_);
}

bool InputFile::Open(const std::string& path, std::string* error) {
  StatRecord st;
  if (tgahost::StatName(path, &st) != 0) {
    *error = std::string("cannot open the file: ") + std::strerror(errno);
    kind_ = InputKind::Missing;
    return false;
  }
  kind_ = KindOf(st);
  if (kind_ != InputKind::File) {
    *error = std::string("it is ") + InputKindName(kind_) + ", not a file";
    return false;
  }
  fd_ = tgahost::OpenName(path, kOpenFlags);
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
  // Set after the checks, so a refused descriptor is not reported by descriptor().
  adopted_ = fd;
  reader_ = FileReader(fd, static_cast<uint64_t>(st.st_size));
  return true;
}

const char* Orientation(const tgaformat::Header& h) {
  const bool top = tgaformat::StoredTopDown(h.imageDescriptor);
  const bool right = tgaformat::StoredRightToLeft(h.imageDescriptor);
  return top ? (right ? "top-right" : "top-left") : (right ? "bottom-right" : "bottom-left");
}

// The run-length types are folded onto their raw ones first, so 2 and 10 both give "true colour".
const char* ImageTypeName(uint8_t imageType) {
  switch (static_cast<tgaformat::ImageType>(tgaformat::BaseImageType(imageType))) {
    case tgaformat::ImageType::ColorMapped:
      return "colour-mapped";
    case tgaformat::ImageType::TrueColor:
      return "true colour";
    case tgaformat::ImageType::Grayscale:
      return "grayscale";
    default:
      return "";
  }
}

// Rests on the name being non-empty, so a type given a name above also becomes one that ScanImage
// walks.
bool KnownImageType(uint8_t imageType) { return ImageTypeName(imageType)[0] != 0; }

std::string ExtensionArea::CommentText() const {
  // Drops empty lines from the end only: "a", "", "b", "" become "a", a blank line and "b". With
  // all four empty, last reaches -1 and the text is empty.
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
  // Room for six numbers of five digits, the most 16-bit fields can hold. Values are printed as
  // stored, so a month of 13 shows as 13.
  char date[48];
  std::snprintf(date, sizeof date, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{year}, unsigned{month},
                unsigned{day}, unsigned{hour}, unsigned{minute}, unsigned{second});
  return date;
}

std::string ExtensionArea::VersionText() const {
  const bool letter = versionLetter != ' ' && versionLetter != 0;
  // Either part alone counts as set: 117 with 'b' gives "1.17b", and 0 with 'b' gives "0.00b".
  if (softwareVersion == 0 && !letter) return "";
  char v[24];
  std::snprintf(v, sizeof v, "%u.%02u", softwareVersion / 100u, softwareVersion % 100u);
  std::string text = v;
  if (letter) text += Latin1ToUtf8(&versionLetter, 1);
  return text;
}

uint32_t FileFacts::ExtensionOffsetInFile() const {
  // The present flag is tested first because footerOffset() would wrap for a file shorter than a
  // footer, and ReadFacts leaves present false for those.
  return footer.present && footer.extensionOffset <= footerOffset() ? footer.extensionOffset : 0;
}

uint32_t FileFacts::DeveloperOffsetInFile() const {
  return footer.present && footer.developerOffset <= footerOffset() ? footer.developerOffset : 0;
}

uint64_t FileFacts::DeveloperAreaEnd() const {
  // An end of 0 stands for the footer.
  const uint32_t end =
      tgaformat::DeveloperAreaEnd(footer.developerOffset, ExtensionOffsetInFile(), 0);
  return end != 0 ? end : footerOffset();
}

bool FileFacts::SoundFooter() const {
  return footer.present && fileSize >= tgaformat::kFooterBytes &&
         !tgaformat::CheckFooter(footer, SizeForAreas(fileSize));
}

tgaformat::Limit FileFacts::ImageLimit() const {
  return tgaformat::LimitOf(SizeForAreas(fileSize), SoundFooter());
}

tgaformat::ImageDataArea FileFacts::ImageDataArea() const {
  const bool sound = SoundFooter();
  // An unsound footer passes offsets of 0, the same as having no areas, so a bad offset cannot
  // move the end of the image data.
  return tgaformat::ImageDataAreaOf(header, ImageLimit(), sound ? footer.developerOffset : 0,
                                    sound ? footer.extensionOffset : 0);
}

bool ReadFacts(FileReader& reader, FileFacts* facts) {
  using tgaformat::kFooterBytes;
  using tgaformat::kHeaderBytes;
  facts->fileSize = reader.size();
  facts->headBytes =
      reader.size() < sizeof facts->head ? static_cast<size_t>(reader.size()) : sizeof facts->head;
  if (!reader.Read(0, facts->head, facts->headBytes)) return false;
  // Too short for a header is not a failure: hasHeader stays false and the head bytes remain for
  // naming the format.
  if (!reader.Holds(0, kHeaderBytes)) return true;
  facts->hasHeader = true;
  uint8_t header[kHeaderBytes];
  // Reuses the bytes already read and fetches just the remainder of the header.
  std::memcpy(header, facts->head, sizeof facts->head);
  if (!reader.Read(sizeof facts->head, header + sizeof facts->head,
                   kHeaderBytes - sizeof facts->head))
    return false;
  facts->header = tgaformat::ParseHeader(header);
  const tgaformat::Header& h = facts->header;

  // The header is known to be inside the file, so the subtraction cannot wrap. An ID stated as 20
  // bytes in a 30-byte file leaves 12 after the 18-byte header.
  const uint64_t idInFile =
      reader.Holds(kHeaderBytes, h.idLength) ? h.idLength : reader.size() - kHeaderBytes;
  facts->imageId.resize(static_cast<size_t>(idInFile));
  if (idInFile > 0 && !reader.Read(kHeaderBytes, facts->imageId.data(), facts->imageId.size()))
    return false;

  const uint64_t mapOffset = tgaformat::ColorMapOffset(h);
  const uint64_t mapBytes = tgaformat::ColorMapBytes(h);
  if (mapBytes > 0 && mapOffset < reader.size()) {
    const uint64_t rest = reader.size() - mapOffset;
    // Sized by what is left in the file, so a map cut short is kept as far as it goes.
    facts->colorMap.resize(static_cast<size_t>(mapBytes < rest ? mapBytes : rest));
    if (!reader.Read(mapOffset, facts->colorMap.data(), facts->colorMap.size())) return false;
  }

  if (!reader.Holds(0, kFooterBytes)) return true;
  uint8_t footer[kFooterBytes];
  if (!reader.Read(reader.size() - kFooterBytes, footer, sizeof footer)) return false;
  facts->footer = tgaformat::ParseFooter(footer);
  if (!facts->footer.present) {
    // Without the signature these bytes are ordinary data, so the offsets parsed from them are
    // cleared for code that tests an offset alone.
    facts->footer = {};
    return true;
  }
  // Areas the footer puts before the footer itself are read; others only named.
  if (facts->ExtensionOffsetInFile() != 0 && !ReadExtension(reader, facts)) return false;
  // Tests the stored offset, not the one limited to the file, so a directory placed outside still
  // gets a record, with countInFile false.
  if (facts->footer.developerOffset != 0 && !ReadDeveloper(reader, facts)) return false;
  return true;
}

}  // namespace tgacli
