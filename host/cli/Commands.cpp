/*
 * Carries out the commands of the command-line tool: converting pictures between TGA and PNG,
 * describing a file and describing the module. A picture travels in a tgahost::Document, filled by
 * the module from a TGA file or directly from a PNG, and leaves through the module or the PNG
 * writer. Both writers go through WriteTempAndRename, so an existing target is replaced only by a
 * complete file. An interrupt merely sets a flag, which the host's abort hook and the steps around
 * writing poll. Messages go to stderr, and failures become exit codes.
 */
#include "host/cli/Commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "host/Host.h"
#include "host/cli/Messages.h"
#include "host/cli/Png.h"
#if !defined(_WIN32)
#include "platform/win32/Win32Layer.h"
#endif
#include "plugin/resources/Resources.h"
#include "plugin/targa/DocumentInfo.h"

namespace tgacli {

namespace {

// Set by the interrupt handler and not cleared again, so once it is set, later operations in the
// same process are cancelled too.
std::atomic<bool> gInterrupted{false};

// Does no more than store the flag, since printing or allocating memory is not permitted inside a
// signal handler.
void OnInterrupt(int) { gInterrupted.store(true); }

#if defined(_WIN32)
// Without this flag the Windows C library would translate line ends and damage binary data.
constexpr int kBinary = O_BINARY;
constexpr bool kDialogsAreWindows = true;
#else
constexpr int kBinary = 0;
constexpr bool kDialogsAreWindows = false;
#endif

// Little-endian reads from single bytes, for the TGA header, extension area and footer.
uint32_t Le16(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }

// Reads a fixed-size text field: it ends at the first zero byte or after n bytes, so the field
// need not be terminated. Trailing spaces are padding and are removed.
std::string Text(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  std::string s(reinterpret_cast<const char*>(p), len);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A progress bar on stderr, shown only at a terminal and only once the work
// has taken a moment.
class ProgressBar {
 public:
  // Off when stderr is redirected, so that carriage returns and bars do not end up in a log.
  explicit ProgressBar(bool enabled) : enabled_(enabled && isatty(STDERR_FILENO)) {}
  ~ProgressBar() { Done(); }
  void Update(int32_t done, int32_t total) {
    // A total of zero or less gives no percentage and would divide by zero below.
    if (!enabled_ || total <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    // For the first 300 ms nothing is drawn, so a quick job leaves no flicker on the terminal.
    if (!shown_ && now - start_ < std::chrono::milliseconds(300)) return;
    // Multiplied in 64 bits: 30,000,000 times 100 would no longer fit in 32.
    const int percent = static_cast<int>(int64_t{done} * 100 / total);
    // Redraws only when the whole percentage changes, however often the module reports progress.
    if (shown_ && percent == last_) return;
    shown_ = true;
    last_ = percent;
    // The bar has 30 cells: at 50 percent 15 are filled and the other 15 are padded with spaces.
    const int filled = percent * 30 / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "##############################", 30 - filled,
                 "", percent);
    std::fflush(stderr);
  }
  void Done() {
    // The drawn line is 37 columns wide, so 40 blanks cover it. A second call does nothing, which
    // lets callers clear the bar early and leave the destructor to do it otherwise.
    if (shown_) std::fprintf(stderr, "\r%*s\r", 40, "");
    shown_ = false;
  }

 private:
  bool enabled_;
  bool shown_ = false;
  int last_ = -1;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Returns null after printing the reason, so callers only have to choose the exit code.
std::unique_ptr<tgahost::Module> LoadModule(const Options& options) {
  std::string error;
  const std::string path =
      options.modulePath.empty() ? tgahost::DefaultModulePath() : options.modulePath;
  auto module = tgahost::Module::Load(path, &error);
  if (!module) std::cerr << "targa: " << path << ": " << error << "\n";
  return module;
}

// Prints why a file was refused and returns the matching exit code. The host's own message, when
// there is one, is preferred to the general text for the code; a cancellation gets its own exit
// code.
int Refused(const std::string& file, int16_t code, const std::string& hostError) {
  if (code == ResultUserCanceled) {
    std::cerr << "targa: " << file << ": cancelled\n";
    return kExitCancelled;
  }
  std::cerr << "targa: " << file << ": " << (hostError.empty() ? DescribeResult(code) : hostError)
            << " (code " << code << ")\n";
  return kExitRefused;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      // An escape is six characters and the terminator, which fits in 8 bytes.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Opens `path` through the module into `doc`.
int16_t OpenDocument(tgahost::Module& module, const Options& options, const std::string& path,
                     tgahost::Document* doc, std::string* hostError) {
  // A file that cannot be opened is reported as an ordinary read failure with a host message, so
  // callers handle it like a refusal by the module.
  const int fd = open(path.c_str(), O_RDONLY | kBinary);
  if (fd < 0) {
    *hostError = std::string("cannot open the file: ") + std::strerror(errno);
    return ResultCannotRead;
  }
  tgahost::Host host(module);
  ProgressBar bar(options.progress);
  // Lets an interrupt stop the module in the middle of its work instead of after it.
  host.abortHook = [] { return gInterrupted.load(); };
  host.progressHook = [&](int32_t done, int32_t total) {
    bar.Update(done, total);
    if (options.onProgress) options.onProgress(done, total);
  };
  host.faults.failReadAt = options.failReadAt;
  const int16_t result = host.Open(fd, doc, hostError);
  close(fd);
  return result;
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char above 0x7F may be.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Gives a folder that can be joined with a name: "a.tga" gives ".", "/a.tga" gives "/" and
// "x/a.tga" gives "x".
std::string Directory(const std::string& path) {
#if defined(_WIN32)
  const size_t slash = path.find_last_of("/\\");
#else
  const size_t slash = path.rfind('/');
#endif
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// A PNG as a host document: gray, indexed (the palette into the host's
// tables), RGB with 3 planes, or RGB with 4 (PNGs with alpha, gray with alpha
// included: the gray level goes to all three colour planes).
bool DocumentFromPng(const std::string& path, tgahost::Document* doc, std::string* error) {
  PngImage png;
  if (!ReadPng(path, &png, error)) return false;
  // Checked before the document is touched; the limit also means that the casts to int32_t below
  // cannot change a value.
  if (png.width > 32767 || png.height > 32767 || png.width == 0 || png.height == 0) {
    *error = "the picture is " + std::to_string(png.width) + " x " + std::to_string(png.height) +
             "; TGA holds 1 to 32767 pixels a side";
    return false;
  }
  doc->rows = static_cast<int32_t>(png.height);
  doc->columns = static_cast<int32_t>(png.width);
  switch (png.kind) {
    case PngKind::Gray:
      doc->mode = 1;
      doc->planes = 1;
      break;
    case PngKind::Palette:
      doc->mode = 2;
      doc->planes = 1;
      // The palette may hold fewer than 256 colours; the loop stops after the last whole triple.
      // With 48 bytes it fills entries 0 to 15 and leaves the rest as they were.
      for (size_t i = 0; i < 256 && i * 3 + 2 < png.palette.size(); ++i) {
        doc->red[i] = png.palette[i * 3];
        doc->green[i] = png.palette[i * 3 + 1];
        doc->blue[i] = png.palette[i * 3 + 2];
      }
      break;
    case PngKind::Rgb:
      doc->mode = 3;
      doc->planes = 3;
      break;
    case PngKind::Rgba:
      doc->mode = 3;
      doc->planes = 4;
      break;
  }
  // Moved, not copied; the image is not used after this.
  doc->pixels = std::move(png.pixels);
  return true;
}

bool LoadTga(tgahost::Module& module, const Options& options, const std::string& path,
             tgahost::Document* doc, int* exitCode);

// The picture of a document as a PNG image.
PngImage PngFromDocument(tgahost::Document& doc, const std::string& source, AlphaMode alpha);

// A name for a temporary file in the folder of `out`.
std::string TempNameBeside(const std::string& out) {
  // Static, so the generator is seeded once and each further call gives the next name in its
  // sequence.
  static std::mt19937_64 random{std::random_device{}()};
  char tag[13];
  std::snprintf(tag, sizeof tag, "%012llx",
                static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
  // The same folder means the same file system, which the final rename depends on.
  return Directory(out) + "/.targa-" + tag;
}

#if defined(_WIN32)
bool FlushToDisk(int fd) { return _commit(fd) == 0; }
// MoveFileEx is asked to replace an existing target, which the Windows C library's rename refuses
// to do.
bool ReplaceWith(const std::string& temp, const std::string& out) {
  if (MoveFileExA(temp.c_str(), out.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  // The reason, for the message, as the C library would name it.
  const DWORD error = GetLastError();
  // The caller prints strerror(errno), so the Windows error has to be translated into that
  // variable.
  errno = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES
          : error == ERROR_PATH_NOT_FOUND                                  ? ENOENT
          : error == ERROR_DISK_FULL                                       ? ENOSPC
                                                                           : EIO;
  return false;
}
#else
bool FlushToDisk(int fd) { return fsync(fd) == 0; }
bool ReplaceWith(const std::string& temp, const std::string& out) {
  // The new file gets the permissions a newly created one would.
  const mode_t mask = umask(0);
  // The mask can be read only by setting it, so it is put back at once; it belongs to the whole
  // process, not to this thread.
  umask(mask);
  // The temporary file was created with 0600; with a mask of 022 it becomes 0644 here.
  chmod(temp.c_str(), 0666 & ~mask);
  // On POSIX systems rename swaps the target in one step, so a reader sees either the old file or
  // the new one.
  return std::rename(temp.c_str(), out.c_str()) == 0;
}
#endif

// `write` fills the open temporary file and, when it fails, prints its own message and sets
// *exitCode. This function sets the code for a failed creation, a cancellation and a failed
// replacement. A failed flush leaves the code alone, and the callers turn "false with kExitOk"
// into kExitRefused.
bool WriteTempAndRename(const std::string& out,
                        const std::function<bool(int fd, const std::string& path)>& write,
                        int* exitCode) {
  // Written beside the target and renamed over it only when complete.
  int fd = -1;
  std::string temp;
  // Only a name that is already taken is worth another try; any other error, such as a missing
  // folder, ends the loop at once.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = TempNameBeside(out);
    // O_EXCL makes the call fail instead of opening a file that already exists under this name.
    // Mode 0600 keeps the unfinished file private to the user.
    fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | kBinary, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    std::cerr << "targa: " << out << ": cannot create a file in " << Directory(out) << ": "
              << std::strerror(errno) << "\n";
    *exitCode = kExitRefused;
    return false;
  }
  // The data is flushed before the rename; otherwise a crash could leave the target name on a file
  // whose contents had not reached the disk. The file is closed first as well, because Windows
  // does not move a file held open like this.
  const bool ok = write(fd, temp) && FlushToDisk(fd);
  close(fd);
  // An interrupt that arrives after a successful write still discards the result, and the old
  // target stays in place.
  if (!ok || gInterrupted.load()) {
    unlink(temp.c_str());
    // When the write itself failed, the code it chose is kept.
    if (ok) *exitCode = kExitCancelled;
    return false;
  }
  if (!ReplaceWith(temp, out)) {
    unlink(temp.c_str());
    std::cerr << "targa: " << out << ": cannot replace the file: " << std::strerror(errno) << "\n";
    *exitCode = kExitRefused;
    return false;
  }
  return true;
}

}  // namespace

// Judges by the extension alone, in upper or lower case. A dot in a folder name does no harm:
// "a.tga/b" yields "tga/b", which matches nothing.
bool IsTgaName(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = Lower(path.substr(dot + 1));
  return ext == "tga" || ext == "vda" || ext == "icb" || ext == "vst";
}

void InstallInterruptHandler() {
#if defined(_WIN32)
  std::signal(SIGINT, OnInterrupt);
#else
  // The flags stay zero, so SA_RESTART is off and a blocking call, such as a read from the
  // terminal, returns early with EINTR instead of resuming.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
#endif
}

// Reads header, footer and extension area directly from the file, without the module. It returns
// false only when the file cannot be opened or is shorter than a header; a missing footer or
// extension area is a normal result and leaves those facts unset.
bool ReadFileFacts(const std::string& path, FileFacts* facts, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open the file";
    return false;
  }
  in.seekg(0, std::ios::end);
  facts->fileSize = in.tellg();
  if (facts->fileSize < 18) {
    *error = "the file is shorter than a TGA header";
    return false;
  }
  in.seekg(0);
  in.read(reinterpret_cast<char*>(facts->header), 18);
  // Too short to hold a 26-byte footer, so the header is all there is to report.
  if (facts->fileSize < 26) return true;
  uint8_t footer[26];
  in.seekg(facts->fileSize - 26);
  in.read(reinterpret_cast<char*>(footer), 26);
  // The signature follows two 4-byte offsets. Without it these bytes are ordinary data, and the
  // offsets must not be used.
  if (std::memcmp(footer + 8, "TRUEVISION-XFILE", 16) != 0) return true;
  facts->hasFooter = true;
  facts->extensionOffset = Le32(footer);
  facts->developerOffset = Le32(footer + 4);
  const uint32_t footerOffset = static_cast<uint32_t>(facts->fileSize - 26);
  // Zero means there is no extension area, and one that starts past the footer's beginning cannot
  // be real.
  if (facts->extensionOffset == 0 || facts->extensionOffset > footerOffset) return true;
  ExtensionArea ext;
  ext.offset = facts->extensionOffset;
  // Measured up to the footer, not taken from the area's own size field, so it includes whatever
  // else is stored between the two.
  ext.size = footerOffset - ext.offset;
  // Too short for the fields read below: only offset and size are reported.
  if (ext.size < 495) {
    facts->extension = ext;
    return true;
  }
  uint8_t e[495];
  in.seekg(ext.offset);
  in.read(reinterpret_cast<char*>(e), sizeof e);
  ext.author = Text(e + 2, 41);
  // Four comment lines of 81 bytes each.
  for (int line = 0; line < 4; ++line) {
    const std::string text = Text(e + 43 + 81 * line, 81);
    // Blank lines are dropped, and the others are joined by single newlines with none at the
    // start.
    if (text.empty()) continue;
    if (!ext.comments.empty()) ext.comments += "\n";
    ext.comments += text;
  }
  const uint32_t month = Le16(e + 367), day = Le16(e + 369), year = Le16(e + 371);
  // A date of all zeros means that none was recorded, and the text stays empty.
  if (year != 0 || month != 0 || day != 0) {
    // Each number comes from 16 bits and has at most five digits, so six of them with five
    // separators need 35 characters at most.
    char date[40];
    std::snprintf(date, sizeof date, "%04u-%02u-%02u %02u:%02u:%02u", year, month, day,
                  Le16(e + 373), Le16(e + 375), Le16(e + 377));
    ext.date = date;
  }
  ext.software = Text(e + 426, 41);
  const uint32_t version = Le16(e + 467);
  // The version is stored times 100, with an optional letter: 415 and 'b' print as " 4.15b". A
  // blank letter leaves a trailing space, which is stripped afterwards.
  if (version != 0) {
    char v[16];
    std::snprintf(v, sizeof v, " %u.%02u%c", version / 100, version % 100,
                  e[469] == ' ' || e[469] == 0 ? ' ' : e[469]);
    ext.software += v;
    while (!ext.software.empty() && ext.software.back() == ' ') ext.software.pop_back();
  }
  const uint32_t gammaNum = Le16(e + 478), gammaDen = Le16(e + 480);
  // A zero denominator means that no gamma was given; otherwise 22 over 10 yields 2.2.
  if (gammaDen != 0) ext.gamma = static_cast<double>(gammaNum) / gammaDen;
  ext.attributesType = e[494];
  const uint32_t stamp = Le32(e + 486);
  if (stamp != 0 && stamp + 2 <= footerOffset) {
    uint8_t wh[2];
    in.seekg(stamp);
    in.read(reinterpret_cast<char*>(wh), 2);
    ext.postageWidth = wh[0];
    ext.postageHeight = wh[1];
  }
  facts->extension = ext;
  return true;
}

int RunModuleInfo(const Options& options) {
  auto module = LoadModule(options);
  if (!module) return kExitRefused;
  tgahost::Host host(*module);
  // The key has to be in the record before the call, and the answer is read back from the same
  // record.
  host.record().propertyKey = 0x66726F74;  // 'frot'
  const int16_t query = host.Call(18);
  std::cout << "module:       " << module->path() << "\n"
            << "entry point:  " << module->entryName() << "\n"
            << "property frot: " << host.record().propertyValue << " (result " << query << ")\n"
            << "read prepare: " << DescribeResult(host.Call(1)) << "\n"
            << "globals:      " << (host.dataSlot() != 0 ? "created by the module" : "none")
            << "\n";
  // Only the property query decides the exit code; the outcome of the read prepare call is just
  // printed.
  return query == 0 ? kExitOk : kExitRefused;
}

namespace {

// Opens a TGA file and reports a refusal itself. *exitCode is written only on failure.
bool LoadTga(tgahost::Module& module, const Options& options, const std::string& path,
             tgahost::Document* doc, int* exitCode) {
  std::string hostError;
  const int16_t result = OpenDocument(module, options, path, doc, &hostError);
  if (result == 0) return true;
  *exitCode = Refused(path, result, hostError);
  return false;
}

// Takes the pixels out of the document in every case but the one that strips alpha, so the
// document's pixels must not be relied on afterwards.
PngImage PngFromDocument(tgahost::Document& doc, const std::string& source, AlphaMode alpha) {
  PngImage png;
  png.width = static_cast<uint32_t>(doc.columns);
  png.height = static_cast<uint32_t>(doc.rows);
  switch (doc.mode) {
    case 1:
      png.kind = PngKind::Gray;
      png.pixels = std::move(doc.pixels);
      return png;
    case 2:
      png.kind = PngKind::Palette;
      png.pixels = std::move(doc.pixels);
      // All 256 entries are written, including those that no pixel uses.
      for (int i = 0; i < 256; ++i) {
        png.palette.push_back(doc.red[i]);
        png.palette.push_back(doc.green[i]);
        png.palette.push_back(doc.blue[i]);
      }
      return png;
    default:
      break;
  }
  // Only four-plane pictures have alpha to decide on. Drop removes it, Auto looks at the file and
  // then at the pixels, and any other setting keeps it.
  bool keepAlpha = doc.planes == 4;
  if (keepAlpha && alpha == AlphaMode::Drop) keepAlpha = false;
  if (keepAlpha && alpha == AlphaMode::Auto) {
    FileFacts facts;
    std::string ignored;
    // Stays -1 when the source is not a TGA file or has no extension area, which leaves the
    // decision to the pixels.
    int type = -1;
    if (IsTgaName(source) && ReadFileFacts(source, &facts, &ignored) && facts.extension)
      type = facts.extension->attributesType;
    if (type == 0 || type == 1 || type == 2) {
      keepAlpha = false;  // the file says its fourth channel holds no alpha
    } else if (type < 3) {
      // Nothing in the file settles the matter, so every fourth byte is examined until one is not
      // zero. If all are zero the picture would come out fully transparent, so the channel is
      // dropped.
      bool anyAlpha = false;
      for (size_t i = 3; i < doc.pixels.size() && !anyAlpha; i += 4) anyAlpha = doc.pixels[i] != 0;
      keepAlpha = anyAlpha;
    }
  }
  png.kind = keepAlpha ? PngKind::Rgba : PngKind::Rgb;
  if (doc.planes == 3 || keepAlpha) {
    png.pixels = std::move(doc.pixels);
  } else {
    // Copies three bytes out of each four: the pixel at source offset 4 goes to offset 3.
    png.pixels.resize(static_cast<size_t>(doc.rows) * doc.columns * 3);
    for (size_t i = 0, o = 0; i < doc.pixels.size(); i += 4, o += 3)
      std::memcpy(&png.pixels[o], &doc.pixels[i], 3);
  }
  return png;
}

int WritePngDocument(tgahost::Document& doc, const std::string& source, const std::string& out,
                     AlphaMode alpha) {
  PngImage png = PngFromDocument(doc, source, alpha);
  int exitCode = kExitOk;
  std::string error;
  const bool ok = WriteTempAndRename(
      out,
      [&](int fd, const std::string& temp) {
#if defined(_WIN32)
        // libpng writes through a path: the temporary file's own.
        (void)fd;
        const std::string& path = temp;
#else
        // libpng writes through a path: the temporary file's, by descriptor.
        (void)temp;
        // Writing by descriptor reaches the very file that was created and will be flushed,
        // whatever its name refers to by then.
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
#endif
        if (WritePng(path, png, &error)) return true;
        std::cerr << "targa: " << out << ": " << error << "\n";
        exitCode = kExitRefused;
        return false;
      },
      &exitCode);
  // WriteTempAndRename only sets the code for a cancellation, so the message is printed here.
  if (!ok && exitCode == kExitCancelled) std::cerr << "targa: " << out << ": cancelled\n";
  // A failure that set no code, such as a failed flush, must not be returned as success.
  return ok ? kExitOk : (exitCode == kExitOk ? kExitRefused : exitCode);
}

const char* KindName(const tgahost::Document& doc) {
  return doc.mode == 1 ? "grayscale" : doc.mode == 2 ? "indexed colour" : "RGB";
}

// Saves `doc` as a TGA file through the module.
int SaveDocument(tgahost::Module& module, const Options& options, tgahost::Document& doc,
                 const std::string& out, const SaveOptions& save) {
  tgahost::ScriptingStore store;
  // A depth of 0 and a negative compress value both mean that the option was not given.
  const bool flags = save.depth != 0 || save.compress >= 0;
  // Only options that were given become entries, so the module can tell a chosen value from a
  // missing one.
  if (save.depth != 0) store.entries.push_back({targa::FourCharCode("BtDp"), false, save.depth});
  if (save.compress >= 0)
    store.entries.push_back({targa::FourCharCode("Cmpr"), true, save.compress});
  // Standard output may be redirected and there is still a person to ask. An explicit dialog
  // request gives mode 1 and options alone give 0; with neither, the mode is 1 for a person and 2
  // for a script.
  const bool person = isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
  if (save.dialog)
    store.dialogMode() = 1;
  else if (flags)
    store.dialogMode() = 0;
  else
    store.dialogMode() = person ? 1 : 2;
  if (doc.mode != 3 && (flags || save.dialog))
    std::cerr << "targa: note: a " << KindName(doc)
              << " picture is always saved at 8 bits per pixel; --depth and the dialog apply to "
                 "RGB pictures\n";
  // On Windows the dialog is a window of its own; elsewhere it needs the
  // terminal, or a script.
  if (!kDialogsAreWindows && doc.mode == 3 && (save.dialog || (!flags && person)) && !person &&
      std::getenv("TARGA_DIALOG_SCRIPT") == nullptr) {
    // Given up before any file is created, so the target is untouched.
    std::cerr << "targa: --dialog needs a terminal\n";
    return kExitUsage;
  }
  int16_t result = 0;
  tgahost::Host host(module);
  ProgressBar bar(options.progress);
  host.abortHook = [] { return gInterrupted.load(); };
  host.progressHook = [&](int32_t done, int32_t total) {
    bar.Update(done, total);
    if (options.onProgress) options.onProgress(done, total);
  };
  host.faults.failWriteAt = options.failWriteAt;
  host.advanceHook = options.advanceHook;
  int exitCode = kExitOk;
  const bool ok = WriteTempAndRename(
      out,
      [&](int fd, const std::string&) {
        // The result is kept outside the callback because the callback can only answer true or
        // false.
        result = host.Save(fd, &doc, &store);
        // Clears the bar before a message is printed, so that the two do not share a line.
        bar.Done();
        if (result == 0) return true;
        exitCode = Refused(out, result, "");
        return false;
      },
      &exitCode);
  if (!ok) return exitCode == kExitOk ? kExitRefused : exitCode;
  int depth = 8;
  int compressed = 0;
  // Reports what the module recorded during the save, not what was asked for, since the dialog may
  // have changed it. With nothing recorded the summary says 8 bits and raw.
  for (const auto& entry : store.recorded) {
    if (entry.key == targa::FourCharCode("BtDp")) depth = entry.value;
    if (entry.key == targa::FourCharCode("Cmpr")) compressed = entry.value;
  }
  // Gray and indexed pictures are saved at 8 bits whatever depth was recorded.
  if (doc.mode != 3) depth = 8;
  std::cout << out << ": " << KindName(doc) << ", " << doc.columns << " x " << doc.rows << ", "
            << depth << " bits per pixel, " << (compressed ? "RLE" : "raw") << "\n";
  return kExitOk;
}

}  // namespace

int RunOpen(const Options& options, const std::string& in, const std::string& out,
            AlphaMode alpha) {
  auto module = LoadModule(options);
  if (!module) return kExitRefused;
  tgahost::Document doc;
  int exitCode = kExitOk;
  if (!LoadTga(*module, options, in, &doc, &exitCode)) return exitCode;
  // Catches an interrupt that came after the module last polled for one, before time is spent on
  // encoding the PNG.
  if (gInterrupted.load()) return Refused(in, ResultUserCanceled, "");
  return WritePngDocument(doc, in, out, alpha);
}

int RunSave(const Options& options, const std::string& in, const std::string& out,
            const SaveOptions& save) {
  auto module = LoadModule(options);
  if (!module) return kExitRefused;
  tgahost::Document doc;
  std::string error;
  if (!DocumentFromPng(in, &doc, &error)) {
    std::cerr << "targa: " << in << ": " << error << "\n";
    return kExitRefused;
  }
  return SaveDocument(*module, options, doc, out, save);
}

// The names choose the route: a TGA extension means the module on either side, and anything else
// is treated as PNG. TGA to TGA therefore decodes the file and encodes it again.
int RunConvert(const Options& options, const std::string& in, const std::string& out,
               const SaveOptions& save, AlphaMode alpha) {
  auto module = LoadModule(options);
  if (!module) return kExitRefused;
  tgahost::Document doc;
  int exitCode = kExitOk;
  if (IsTgaName(in)) {
    if (!LoadTga(*module, options, in, &doc, &exitCode)) return exitCode;
  } else {
    std::string error;
    if (!DocumentFromPng(in, &doc, &error)) {
      std::cerr << "targa: " << in << ": " << error << "\n";
      return kExitRefused;
    }
  }
  // The save options matter only on this branch and the alpha mode only on the other.
  if (IsTgaName(out)) return SaveDocument(*module, options, doc, out, save);
  return WritePngDocument(doc, in, out, alpha);
}

int RunAbout(const Options& options) {
  auto module = LoadModule(options);
  if (!module) return kExitRefused;
    // With no terminal the box's texts are printed instead.
#if !defined(_WIN32)
  if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) Win32UseFrontEnd(kWin32Print);
#endif
  tgahost::Host host(*module);
  // The result of the call is not looked at; once the module has loaded, the command succeeds.
  host.Call(0, 0);
  return kExitOk;
}

// Returns a sentence in either case. It loads the module itself instead of through LoadModule, so
// that a failure ends up in the returned text and not on stderr.
std::string DeclaredExtensions(const Options& options) {
  std::string error;
  const std::string path =
      options.modulePath.empty() ? tgahost::DefaultModulePath() : options.modulePath;
  auto module = tgahost::Module::Load(path, &error);
  if (!module) return "The module could not be loaded: " + error;
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    // The separator goes before every item but the first: "TGA, VDA".
    for (const std::string& e : v) s += (s.empty() ? "" : ", ") + e;
    return s;
  };
  const auto& d = module->declaration();
  return "The module " + d.name + " reads " + join(d.readExtensions) + " and writes " +
         join(d.writeExtensions) + " files (up to " + std::to_string(d.maxColumns) + " x " +
         std::to_string(d.maxRows) + " pixels).";
}

// Describes a file even when the module refuses it: the facts read directly are printed together
// with the refusal, and the exit code carries the outcome.
int RunInfo(const Options& options, const std::string& in, bool json) {
  FileFacts facts;
  std::string error;
  // Done before the module is loaded, so an unreadable or too short file is reported without it.
  if (!ReadFileFacts(in, &facts, &error)) {
    std::cerr << "targa: " << in << ": " << error << "\n";
    return kExitRefused;
  }
  auto module = LoadModule(options);
  if (!module) return kExitRefused;
  tgahost::Document doc;
  std::string hostError;
  const int16_t result = OpenDocument(*module, options, in, &doc, &hostError);
  const uint8_t* h = facts.header;
  // Null when the document has no info block; the parts of the report that need it are then left
  // out.
  const TargaDocumentInfo* info =
      doc.documentInfo ? static_cast<const TargaDocumentInfo*>(*doc.documentInfo.get()) : nullptr;
  // Shows the marker for an absent area as -1 instead of as a large unsigned number.
  auto offset = [](uint32_t v) { return v == kAbsent ? std::string("-1") : std::to_string(v); };

  // The whole report is collected first and printed in one go at the end.
  std::ostringstream o;
  // Indexed by the mode's low two bits, so the index stays within these four names.
  const char* modes[] = {"none", "grayscale", "indexed", "rgb"};
  if (json) {
    o << "{\n  \"file\": " << JsonString(in) << ",\n  \"size\": " << facts.fileSize << ",\n"
      << "  \"header\": {\"idLength\": " << int(h[0]) << ", \"colorMapType\": " << int(h[1])
      << ", \"imageType\": " << int(h[2]) << ", \"colorMapFirst\": " << Le16(h + 3)
      << ", \"colorMapLength\": " << Le16(h + 5) << ", \"colorMapEntrySize\": " << int(h[7])
      << ", \"xOrigin\": " << Le16(h + 8) << ", \"yOrigin\": " << Le16(h + 10)
      << ", \"width\": " << Le16(h + 12) << ", \"height\": " << Le16(h + 14)
      << ", \"pixelDepth\": " << int(h[16]) << ", \"imageDescriptor\": " << int(h[17]) << "},\n"
      << "  \"footer\": " << (facts.hasFooter ? "true" : "false") << ",\n"
      << "  \"result\": " << result << ",\n  \"message\": "
      << JsonString(result == 0 ? "ok" : (hostError.empty() ? DescribeResult(result) : hostError));
    // Each optional member brings its own leading comma, so leaving one out still gives valid
    // JSON.
    if (result == 0)
      o << ",\n  \"image\": {\"mode\": " << JsonString(modes[doc.mode & 3])
        << ", \"width\": " << doc.columns << ", \"height\": " << doc.rows
        << ", \"planes\": " << doc.planes << "}";
    // Tested apart from the result, because the info block's presence is what counts here.
    if (info)
      o << ",\n  \"areas\": {\"imageId\": {\"offset\": " << offset(info->imageIdOffset)
        << ", \"size\": " << int(info->imageIdLength)
        << "}, \"colorMap\": {\"offset\": " << offset(info->colorMapOffset)
        << ", \"size\": " << info->colorMapBytes
        << "}, \"imageData\": {\"offset\": " << offset(info->imageDataOffset)
        << ", \"size\": " << info->imageDataBytes
        << "}, \"developer\": {\"offset\": " << offset(info->developerDirOffset)
        << ", \"size\": " << info->developerAreaBytes
        << "}, \"extension\": {\"offset\": " << offset(info->extensionOffset)
        << ", \"size\": " << info->extensionAreaBytes
        << "}, \"footer\": {\"offset\": " << offset(info->footerOffset)
        << ", \"size\": " << (info->footerOffset == kAbsent ? 0 : 26)
        << "}},\n  \"documentInfo\": {\"fileSize\": " << info->fileSize
        << ", \"saveDepth\": " << int(info->saveDepth)
        << ", \"saveDepthChosen\": " << int(info->saveDepthChosen)
        << ", \"saveCompressed\": " << int(info->saveCompressed) << "}";
    o << ",\n  \"imageResourcesSize\": " << doc.imageResources.size();
    if (facts.extension) {
      const ExtensionArea& e = *facts.extension;
      o << ",\n  \"extension\": {\"offset\": " << e.offset << ", \"size\": " << e.size
        << ", \"author\": " << JsonString(e.author) << ", \"comments\": " << JsonString(e.comments)
        << ", \"date\": " << JsonString(e.date) << ", \"software\": " << JsonString(e.software)
        << ", \"gamma\": " << e.gamma << ", \"attributesType\": " << e.attributesType
        << ", \"postageStamp\": [" << e.postageWidth << ", " << e.postageHeight << "]}";
    }
    o << "\n}\n";
  } else {
    o << in << ": " << facts.fileSize << " bytes\n"
      << "  header: image type " << int(h[2]) << ", " << Le16(h + 12) << " x " << Le16(h + 14)
      << ", " << int(h[16]) << " bits per pixel, descriptor 0x" << std::hex << int(h[17])
      << std::dec << ", colour map type " << int(h[1]) << " (first " << Le16(h + 3) << ", length "
      << Le16(h + 5) << ", entry " << int(h[7]) << " bits), ID " << int(h[0]) << " bytes\n"
      << "  footer: " << (facts.hasFooter ? "yes" : "no") << "\n";
    if (result == 0)
      o << "  image: " << modes[doc.mode & 3] << ", " << doc.columns << " x " << doc.rows << ", "
        << doc.planes << (doc.planes == 1 ? " plane\n" : " planes\n");
    else
      o << "  refused: " << (hostError.empty() ? DescribeResult(result) : hostError) << " (code "
        << result << ")\n";
    if (info) {
      auto area = [&](const char* name, uint32_t at, uint32_t size) {
        o << "  " << name << ": offset " << offset(at) << ", " << size << " bytes\n";
      };
      area("image ID", info->imageIdOffset, info->imageIdLength);
      area("colour map", info->colorMapOffset, info->colorMapBytes);
      area("image data", info->imageDataOffset, info->imageDataBytes);
      area("developer area", info->developerDirOffset, info->developerAreaBytes);
      area("extension area", info->extensionOffset, info->extensionAreaBytes);
      // The footer has a fixed size of 26 bytes, shown as 0 when the file has none.
      area("footer", info->footerOffset, info->footerOffset == kAbsent ? 0 : 26);
      o << "  save options: " << int(info->saveDepth) << " bits"
        << (info->saveCompressed ? ", RLE" : ", raw") << "\n";
    }
    o << "  image resources: " << doc.imageResources.size() << " bytes\n";
    if (facts.extension) {
      const ExtensionArea& e = *facts.extension;
      o << "  extension: author \"" << e.author << "\", software \"" << e.software << "\", date \""
        << e.date << "\", gamma " << e.gamma << ", attributes type " << e.attributesType
        << ", postage stamp " << e.postageWidth << " x " << e.postageHeight << "\n";
      if (!e.comments.empty()) o << "  comments: " << e.comments << "\n";
    }
  }
  std::cout << o.str();
  // A cancelled read has printed its report by now, but still gets its own exit code.
  if (result == ResultUserCanceled) return kExitCancelled;
  return result == 0 ? kExitOk : kExitRefused;
}

}  // namespace tgacli
