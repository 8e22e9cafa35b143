#include "cli/ModuleAccess.h"

#include <fcntl.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cli/Messages.h"
#include "cli/files/Descriptors.h"
#include "cli/files/Interrupt.h"
#include "cli/files/Paths.h"
#include "cli/files/ReplaceFile.h"
#include "host/FileAccess.h"
#include "interface/FourCharCodes.h"
#include "interface/Results.h"
#include "interface/TargaDocumentInfo.h"
#include "platform/pluginlib/PluginLib.h"
#if !defined(_WIN32)
#include "platform/win32/Win32Layer.h"
#endif

namespace tgacli {

namespace {

#if defined(_WIN32)
constexpr bool kDialogsAreWindows = true;
#else
constexpr bool kDialogsAreWindows = false;
#endif

// Ctrl-C answers the module's abort question; its progress reaches the job's
// and the embedding program's.
void Watch(tgahost::Host& host, const Options& options, const JobProgress& progress) {
  host.abortHook = [] { return Interrupted(); };
  host.progressHook = [&options, &progress](int32_t done, int32_t total) {
    if (progress && total > 0) progress(static_cast<double>(done) / total);
    if (options.onProgress) options.onProgress(done, total);
  };
}

}  // namespace

std::unique_ptr<tgahost::Module> LoadModule(const Options& options) {
  std::string error;
  const std::string path =
      options.modulePath.empty() ? tgahost::DefaultModulePath() : options.modulePath;
  auto module = tgahost::Module::Load(path, &error);
  if (!module) std::cerr << "targa: " << path << ": " << error << "\n";
  return module;
}

int16_t OpenDocumentFrom(tgahost::Module& module, const Options& options, int fd,
                         tgahost::Document* doc, std::string* hostError,
                         const JobProgress& progress) {
  tgahost::Host host(module);
  Watch(host, options, progress);
  host.faults.failReadAt = options.failReadAt;
  return host.Open(fd, doc, hostError);
}

int16_t OpenDocument(tgahost::Module& module, const Options& options, const std::string& path,
                     tgahost::Document* doc, std::string* hostError) {
  const int fd = open(path.c_str(), O_RDONLY | kBinaryMode);
  if (fd < 0) {
    *hostError = std::string("cannot open the file: ") + std::strerror(errno);
    return ResultCannotRead;
  }
  const int16_t result = OpenDocumentFrom(module, options, fd, doc, hostError, nullptr);
  close(fd);
  return result;
}

const char* KindName(const tgahost::Document& doc) {
  return doc.mode == 1 ? "grayscale" : doc.mode == 2 ? "indexed colour" : "RGB";
}

bool StoredSaveOptions(int fd, SaveOptions* stored) {
  uint8_t h[18];
  if (tgahost::ReadAt(fd, h, sizeof h, 0) != tgahost::ReadOutcome::Done) return false;
  // 15-bit files are written back with 16 bits, the depth the module writes.
  stored->depth = h[16] == 15 ? 16 : h[16];
  stored->compress = h[2] >= 9 ? 1 : 0;
  return true;
}

SaveChoice ChooseSave(int16_t mode, int32_t planes, const SaveOptions& save,
                      const SaveOptions* stored) {
  SaveChoice choice;
  if (mode == 3) {
    choice.depth = planes >= 4 ? 32 : 24;
    if (stored != nullptr && (stored->depth == 16 || stored->depth == 24 || stored->depth == 32))
      choice.depth = stored->depth;
    if (save.depth != 0) choice.depth = save.depth;
  } else {
    choice.depth = 8;
  }
  if (stored != nullptr) choice.compress = stored->compress == 1;
  if (save.compress >= 0) choice.compress = save.compress == 1;
  return choice;
}

uint64_t SavedFileBytes(int16_t mode, int64_t columns, int64_t rows, int depth) {
  const uint64_t perPixel = mode == 3 ? static_cast<uint64_t>(depth + 7) / 8 : 1;
  const uint64_t colourMap = mode == 2 ? 768 : 0;
  return 18 + colourMap + static_cast<uint64_t>(columns) * static_cast<uint64_t>(rows) * perPixel +
         26;
}

int SaveDocument(tgahost::Module& module, const Options& options, tgahost::Document& doc,
                 const Target& target, const SaveOptions& save, const SaveOptions* stored,
                 const JobProgress& progress) {
  const SaveChoice choice = ChooseSave(doc.mode, doc.planes, save, stored);
  tgahost::ScriptingStore store;
  const bool depthSet = save.depth != 0 || stored != nullptr;
  const bool compressSet = save.compress >= 0 || stored != nullptr;
  if (doc.mode == 3 && depthSet) store.entries.push_back({kKeyBitDepth, false, choice.depth});
  if (doc.mode == 3 && compressSet)
    store.entries.push_back({kKeyCompression, true, choice.compress ? 1 : 0});
  const bool flags = depthSet || compressSet;
  const bool person = isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
  if (save.dialog)
    store.dialogMode() = 1;
  else if (flags)
    store.dialogMode() = 0;
  else
    store.dialogMode() = person && options.dialogs ? 1 : 2;
  if (doc.mode != 3 && (save.depth != 0 || save.dialog) && !options.quiet)
    std::cerr << "targa: note: " << (doc.mode == 2 ? "an " : "a ") << KindName(doc)
              << " picture is always saved at 8 bits per pixel; --depth and the dialog apply to "
                 "RGB pictures\n";
  const bool showsDialog = doc.mode == 3 && store.dialogMode() == 1;
  // On Windows the dialog is a window of its own; elsewhere it needs the
  // terminal, or a script.
  if (!kDialogsAreWindows && showsDialog && !person &&
      std::getenv("TARGA_DIALOG_SCRIPT") == nullptr) {
    std::cerr << "targa: --dialog needs a terminal\n";
    return kExitUsage;
  }
#if !defined(_WIN32)
  if (showsDialog) {
    // What the terminal's dialog shows above its controls.
    const std::string note = FileName(target.path) + "\n" + std::to_string(doc.columns) + " x " +
                             std::to_string(doc.rows) + " pixels, " + KindName(doc) +
                             (doc.planes == 4 ? " with alpha" : "") + "\n16 and 24 bits drop alpha";
    Win32SetDialogNote(note.c_str());
  }
#endif
  tgahost::Host host(module);
  Watch(host, options, progress);
  host.faults.failWriteAt = options.failWriteAt;
  host.advanceHook = options.advanceHook;
  // Grayscale and indexed pictures have no options of their own: their
  // compression is the one the document info keeps.
  if (doc.mode != 3 && compressSet) {
    host.optionsHook = [&choice](HostFormatRecord& record) -> int16_t {
      if (record.documentInfo == nullptr) return ResultBadParameters;
      static_cast<TargaDocumentInfo*>(*record.documentInfo)->saveCompressed =
          choice.compress ? 1 : 0;
      return 0;
    };
  }
  int exitCode = kExitOk;
  uint8_t written[18] = {};
  const bool ok = WriteOutput(
      target, true,
      [&](int fd) {
        const int16_t result = host.Save(fd, &doc, &store);
        if (result != 0) {
          // A target written in place gets the file through a temporary copy.
          const bool copy =
              target.inPlace && (result == PluginLibDiskFull || result == PluginLibIoError ||
                                 result == PluginLibFileTooLarge);
          exitCode = Refused(target.name, result,
                             copy ? "cannot write its temporary copy in " + TemporaryFolder() +
                                        ": " + DescribeResult(result)
                                  : "",
                             options.verbose);
          return false;
        }
        // What the file says it is, for the report.
        if (tgahost::ReadAt(fd, written, sizeof written, 0) != tgahost::ReadOutcome::Done) {
          std::cerr << "targa: " << target.name
                    << ": cannot read back what was written: " << std::strerror(errno) << "\n";
          exitCode = kExitRefused;
          return false;
        }
        return true;
      },
      &exitCode);
#if !defined(_WIN32)
  if (showsDialog) Win32SetDialogNote(nullptr);
#endif
  if (!ok) return exitCode == kExitOk ? kExitRefused : exitCode;
  if (!options.quiet) {
    // Beside a picture written to standard output, the report goes to stderr.
    std::ostream& report = target.standardOutput ? std::cerr : std::cout;
    report << target.name << ": " << KindName(doc) << ", " << doc.columns << " x " << doc.rows
           << ", " << int(written[16]) << " bits per pixel, " << (written[2] >= 9 ? "RLE" : "raw")
           << "\n";
  }
  return kExitOk;
}

}  // namespace tgacli
