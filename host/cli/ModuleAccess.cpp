/*
 * Connects the commands to the module: it loads it, opens TGA files into a document and saves
 * documents back. Opening and saving each create their own Host and progress bar, joined by Watch,
 * which must run before the host call so that Ctrl-C and progress take effect. OpenDocument only
 * returns a result code, while LoadTga turns that into an exit code for commands that stop on
 * failure. SaveDocument settles the options first, then writes, then reports what was recorded.
 */
#include "host/cli/ModuleAccess.h"

#include <fcntl.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "host/cli/Interrupt.h"
#include "host/cli/Messages.h"
#include "host/cli/Progress.h"
#include "host/cli/ReplaceFile.h"
#include "interface/FourCharCodes.h"
#include "interface/Results.h"

namespace tgacli {

namespace {

#if defined(_WIN32)
// Without O_BINARY, Windows would translate line endings and corrupt the image bytes.
constexpr int kBinary = O_BINARY;
constexpr bool kDialogsAreWindows = true;
#else
constexpr int kBinary = 0;
constexpr bool kDialogsAreWindows = false;
#endif

// Ctrl-C answers the module's abort question; its progress reaches the bar
// and the embedding program.
void Watch(tgahost::Host& host, ProgressBar& bar, const Options& options) {
  host.abortHook = [] { return Interrupted(); };
  // Holds bar and options by reference, so both must outlive the host's last call.
  host.progressHook = [&bar, &options](int32_t done, int32_t total) {
    bar.Update(done, total);
    if (options.onProgress) options.onProgress(done, total);
  };
}

}  // namespace

std::unique_ptr<tgahost::Module> LoadModule(const Options& options) {
  std::string error;
  const std::string path =
      options.modulePath.empty() ? tgahost::DefaultModulePath() : options.modulePath;
  auto module = tgahost::Module::Load(path, &error);
  // The reason is printed here, so callers only need to test for null and return.
  if (!module) std::cerr << "targa: " << path << ": " << error << "\n";
  return module;
}

// Opens `path` through the module into `doc`.
int16_t OpenDocument(tgahost::Module& module, const Options& options, const std::string& path,
                     tgahost::Document* doc, std::string* hostError) {
  const int fd = open(path.c_str(), O_RDONLY | kBinary);
  // errno is read at once, before another call can change it.
  if (fd < 0) {
    *hostError = std::string("cannot open the file: ") + std::strerror(errno);
    return ResultCannotRead;
  }
  tgahost::Host host(module);
  ProgressBar bar(options.progress);
  Watch(host, bar, options);
  host.faults.failReadAt = options.failReadAt;
  const int16_t result = host.Open(fd, doc, hostError);
  // The descriptor belongs to this function and is closed whether or not the open succeeded.
  close(fd);
  return result;
}

bool LoadTga(tgahost::Module& module, const Options& options, const std::string& path,
             tgahost::Document* doc, int* exitCode) {
  std::string hostError;
  const int16_t result = OpenDocument(module, options, path, doc, &hostError);
  if (result == 0) return true;
  *exitCode = RefusedToOpen(path, result, hostError, options.verbose);
  return false;
}

const char* KindName(const tgahost::Document& doc) {
  return doc.mode == 1 ? "grayscale" : doc.mode == 2 ? "indexed colour" : "RGB";
}

// Saves `doc` as a TGA file through the module.
int SaveDocument(tgahost::Module& module, const Options& options, tgahost::Document& doc,
                 const std::string& out, const SaveOptions& save) {
  tgahost::ScriptingStore store;
  // compress is -1 when not given, so 0 (--no-rle) still counts as an explicit choice.
  const bool flags = save.depth != 0 || save.compress >= 0;
  if (save.depth != 0) store.entries.push_back({kKeyBitDepth, false, save.depth});
  if (save.compress >= 0) store.entries.push_back({kKeyCompression, true, save.compress});
  // stdout is not tested, so redirecting the summary line does not turn the dialog off.
  const bool person = isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
  // --dialog wins even when flags are given, and the flags stay in the store beside it. Flags
  // alone select 0. With neither, a terminal selects 1 and a script or pipe 2.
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
    // Returns before WriteTempAndRename is called, so nothing has been written for out yet.
    std::cerr << "targa: --dialog needs a terminal\n";
    return kExitUsage;
  }
  // Declared outside the callback, which fills it in by reference.
  int16_t result = 0;
  tgahost::Host host(module);
  ProgressBar bar(options.progress);
  Watch(host, bar, options);
  host.faults.failWriteAt = options.failWriteAt;
  host.advanceHook = options.advanceHook;
  int exitCode = kExitOk;
  const bool ok = WriteTempAndRename(
      out,
      [&](int fd, const std::string&) {
        result = host.Save(fd, &doc, &store);
        // The bar is finished before any refusal is printed, as both go to stderr.
        bar.Done();
        if (result == 0) return true;
        exitCode = Refused(out, result, "", options.verbose);
        return false;
      },
      &exitCode);
  // A failure that left exitCode at kExitOk still returns refused, so a failed save never exits as
  // a success.
  if (!ok) return exitCode == kExitOk ? kExitRefused : exitCode;
  int depth = 8;
  int compressed = 0;
  // The summary uses what was recorded during the save, not what was asked for, as a dialog may
  // have changed it. If a key occurs twice, the later entry wins.
  for (const auto& entry : store.recorded) {
    if (entry.key == kKeyBitDepth) depth = entry.value;
    if (entry.key == kKeyCompression) compressed = entry.value;
  }
  // Pictures other than RGB are saved at 8 bits, whatever depth was recorded.
  if (doc.mode != 3) depth = 8;
  std::cout << out << ": " << KindName(doc) << ", " << doc.columns << " x " << doc.rows << ", "
            << depth << " bits per pixel, " << (compressed ? "RLE" : "raw") << "\n";
  return kExitOk;
}

}  // namespace tgacli
