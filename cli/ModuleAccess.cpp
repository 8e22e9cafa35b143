#include "cli/ModuleAccess.h"

#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/Messages.h"
#include "cli/Reporter.h"
#include "cli/files/Devices.h"
#include "cli/files/Interrupt.h"
#include "cli/files/Output.h"
#include "cli/files/Paths.h"
#include "cli/metadata/PictureLosses.h"
#include "cli/metadata/TgaAdditions.h"
#include "cli/metadata/TgaRewrite.h"
#include "cli/png/PngDocument.h"
#include "format/Areas.h"
#include "format/Header.h"
#include "format/Layout.h"
#include "host/FileAccess.h"
#include "host/SystemNames.h"
#include "inspect/TextFields.h"
#include "interface/FourCharCodes.h"
#include "interface/Results.h"
#include "interface/TargaDocumentInfo.h"
#include "platform/pluginlib/PluginLib.h"
#if !defined(_WIN32)
#include "platform/win32/Win32Layer.h"
#endif

namespace tgacli {

namespace {

// Ctrl-C answers the module's abort question; its progress reaches the job's
// and the embedding program's.
void Watch(tgahost::Host& host, const Options& options, const JobProgress& progress) {
  host.abortHook = [] { return Interrupted(); };
  host.progressHook = [&options, &progress](int32_t done, int32_t total) {
    if (progress && total > 0) progress(static_cast<double>(done) / total);
    if (options.onProgress) options.onProgress(done, total);
  };
}

// The module's options as a scripting store: the depth and compression the
// flags (or the source) give, and whether the options step shows its dialog
// (1), reads the store (0) or takes its own defaults (2).
tgahost::ScriptingStore SaveScript(const tgahost::Document& doc, const SaveOptions& save,
                                   const SaveOptions* stored, const SaveChoice& choice,
                                   bool dialog) {
  tgahost::ScriptingStore store;
  const bool depthSet = save.depth != 0 || save.dropAlpha || stored != nullptr;
  const bool compressSet = save.compress >= 0 || stored != nullptr;
  if (doc.mode == 3 && depthSet) store.entries.push_back({kKeyBitDepth, false, choice.depth});
  if (doc.mode == 3 && compressSet)
    store.entries.push_back({kKeyCompression, true, choice.compress ? 1 : 0});
  store.dialogMode() = dialog ? 1 : depthSet || compressSet ? 0 : 2;
  return store;
}

// Grayscale and indexed pictures have no options of their own: their
// compression is the one the document info keeps, set once the options steps
// are done.
void SetDocumentCompression(tgahost::Host& host, const tgahost::Document& doc,
                            const SaveOptions& save, const SaveOptions* stored,
                            const SaveChoice& choice) {
  if (doc.mode == 3 || (save.compress < 0 && stored == nullptr)) return;
  const bool compress = choice.compress;
  host.optionsHook = [compress](HostFormatRecord& record) -> int16_t {
    if (record.documentInfo == nullptr) return ResultBadParameters;
    static_cast<TargaDocumentInfo*>(*record.documentInfo)->saveCompressed = compress ? 1 : 0;
    return 0;
  };
}

// The save through the module onto the file WriteOutput gives, and the header
// it wrote, read back for the report; then what `carried` holds of the
// source, added to that file before it is published.
bool WriteThroughModule(tgahost::Host& host, const Options& options, Reporter& report,
                        tgahost::Document& doc, tgahost::ScriptingStore& store,
                        const Target& target, Carried& carried,
                        uint8_t (&written)[tgaformat::kHeaderBytes], int* exitCode) {
  return WriteOutput(
      report, target, true,
      [&](int fd) {
        const int16_t result = host.Save(fd, &doc, &store);
        if (result != 0) {
          // A target written in place gets the file through a temporary copy.
          const bool copy =
              target.inPlace && (result == PluginLibDiskFull || result == PluginLibIoError ||
                                 result == PluginLibFileTooLarge);
          *exitCode = Refused(report, target.name, result,
                              copy ? "cannot write its temporary copy in " + TemporaryFolder() +
                                         ": " + DescribeResult(result)
                                   : "",
                              options.verbose);
          return false;
        }
        if (tgahost::ReadAt(fd, written, sizeof written, 0) != tgahost::ReadOutcome::Done) {
          report.Error(target.name,
                       std::string("cannot read back what was written: ") + std::strerror(errno));
          *exitCode = kExitRefused;
          return false;
        }
        if (carried.metadata != nullptr) {
          const TgaAdditions additions = AdditionsFor(
              *carried.metadata, tgaformat::ParseHeader(written), doc.planes, &carried.losses);
          std::string error;
          if (!RewriteWrittenTga(fd, additions, &carried.losses, &error)) {
            report.Error(target.name, error);
            *exitCode = kExitRefused;
            return false;
          }
        }
        if (options.written) options.written();
        return true;
      },
      exitCode);
}

}  // namespace

std::string ModulePath(const Options& options) {
  return options.modulePath.empty() ? tgahost::DefaultModulePath() : options.modulePath;
}

std::unique_ptr<tgahost::Module> LoadModule(const Options& options, Reporter& report) {
  std::string error;
  const std::string path = ModulePath(options);
  auto module = tgahost::Module::Load(path, &error);
  if (module) return module;
  const char* env = std::getenv("TARGA_MODULE");
  const bool named = !options.modulePath.empty() || (env != nullptr && *env != '\0');
  const std::vector<std::string> places = tgahost::ModuleLocations();
  if (!named && access(path.c_str(), F_OK) != 0) {
    // A lone copy of the program: say where it looked.
    std::string where;
    for (size_t i = 0; i < places.size(); ++i)
      where += (i == 0 ? "" : i + 1 == places.size() ? " or " : ", ") + places[i];
    report.Error("cannot find the module at " + where +
                 "; give its path with --module PATH or in $TARGA_MODULE");
    return nullptr;
  }
  report.Error(path, error + (named ? "; --module PATH or $TARGA_MODULE names another"
                                    : "; give another with --module PATH or in $TARGA_MODULE"));
  return nullptr;
}

tgahost::Module* ModuleOnDemand::get() {
  if (!tried_) module_ = LoadModule(options_, report_);
  tried_ = true;
  return module_.get();
}

const std::vector<std::string>& TgaInputExtensions(const tgahost::Module& module) {
  return module.declaration().readExtensions;
}

const std::vector<std::string>& TgaOutputExtensions(const tgahost::Module& module) {
  return module.declaration().writeExtensions;
}

bool PersonAtTerminal() { return IsTerminal(STDIN_FILENO) && IsTerminal(STDERR_FILENO); }

#if defined(_WIN32)
bool DialogsCanBeShown() { return PluginLibCanShowDialogs() != 0; }
#else
bool DialogsCanBeShown() { return true; }
#endif

std::optional<std::string> DialogScript() { return tgahost::Environment("TARGA_DIALOG_SCRIPT"); }

int16_t OpenDocumentFrom(tgahost::Module& module, const Options& options, int fd,
                         tgahost::Document* doc, std::string* hostError,
                         const JobProgress& progress) {
  tgahost::Host host(module);
  Watch(host, options, progress);
  host.faults.failReadAt = options.failReadAt;
  host.touchThreads = TouchThreads(options);
  return host.Open(fd, doc, hostError);
}

SaveOptions StoredSaveOptions(const tgaformat::Header& header) {
  SaveOptions stored;
  // 15-bit files are written back with 16 bits, the depth the module writes.
  stored.depth = header.pixelDepth == 15 ? 16 : header.pixelDepth;
  stored.compress = tgaformat::IsRunLength(header.imageType) ? 1 : 0;
  return stored;
}

SaveChoice ChooseSave(int16_t mode, int32_t planes, const SaveOptions& save,
                      const SaveOptions* stored) {
  SaveChoice choice;
  if (mode == 3) {
    choice.depth = planes >= 4 ? 32 : 24;
    if (stored != nullptr && (stored->depth == 16 || stored->depth == 24 || stored->depth == 32))
      choice.depth = stored->depth;
    if (save.dropAlpha && choice.depth == 32) choice.depth = 24;
    if (save.depth != 0) choice.depth = save.depth;
  } else {
    choice.depth = 8;
  }
  if (stored != nullptr) choice.compress = stored->compress == 1;
  if (save.compress >= 0) choice.compress = save.compress == 1;
  return choice;
}

uint64_t SavedFileBytes(int16_t mode, int64_t columns, int64_t rows, int depth) {
  // The module writes an indexed picture with a map of every index, 24 bits
  // an entry, and RGB at `depth`; the bound counts no image resources.
  const uint32_t colorMap = mode == 2 ? tgaformat::PixelBytesRoundedUp(24) * 256 : 0;
  const uint64_t perPixel = mode == 3 ? tgaformat::PixelBytes(static_cast<uint32_t>(depth)) : 1;
  const uint64_t data = static_cast<uint64_t>(columns) * static_cast<uint64_t>(rows) * perPixel;
  const tgaformat::WrittenFile plan = tgaformat::PlanWrittenFile(colorMap, data, 0);
  // A plan that does not fit has only the low 32 bits of its offsets.
  return plan.fits ? plan.fileSize
                   : uint64_t{plan.imageDataOffset} + data + tgaformat::kFooterBytes;
}

bool ShowsDialog(const tgahost::Document& doc, const SaveOptions& save, bool mayAsk) {
  // Without a desktop, a save without flags takes the defaults, as it does
  // where nobody is at the terminal.
  return doc.mode == 3 && (save.dialog || (mayAsk && PersonAtTerminal() && DialogsCanBeShown()));
}

std::string DialogNote(const tgahost::Document& doc, const Target& target) {
  std::string note = Printable(FileName(target.path)) + "\n" + std::to_string(doc.columns) + " x " +
                     std::to_string(doc.rows) + " pixels, " + KindName(doc.mode);
  if (doc.planes == 4) note += " with alpha\n16 and 24 bits drop alpha";
  return note;
}

std::string SavedReport(const Target& target, const tgahost::Document& doc,
                        const uint8_t (&header)[tgaformat::kHeaderBytes]) {
  const tgaformat::Header h = tgaformat::ParseHeader(header);
  const bool withAlpha = doc.planes == 4;
  return Printable(target.name) + ": " + KindName(doc.mode) + (withAlpha ? " with alpha" : "") +
         ", " + std::to_string(doc.columns) + " x " + std::to_string(doc.rows) + ", " +
         std::to_string(h.pixelDepth) + " bits per pixel" +
         (withAlpha && h.pixelDepth != 32 ? " without the alpha" : "") + ", " +
         (tgaformat::IsRunLength(h.imageType) ? "RLE" : "raw");
}

int SaveDocument(tgahost::Module& module, const Options& options, Reporter& report,
                 tgahost::Document& doc, const Target& target, const SaveOptions& save,
                 const SaveOptions* stored, bool mayAsk, const JobProgress& progress,
                 Carried& carried) {
  // A save without flags asks only when nothing else settles its options.
  const bool flags = save.depth != 0 || save.compress >= 0 || save.dropAlpha || stored != nullptr;
  const bool dialog = ShowsDialog(doc, save, mayAsk && !flags && options.dialogs);
  if (doc.mode != 3 && (save.depth != 0 || save.dialog || DialogScript()))
    report.Note(std::string(doc.mode == 2 ? "an " : "a ") + KindName(doc.mode) +
                " picture is always saved at 8 bits per pixel; --depth and the dialog apply to "
                "RGB pictures");
  // On Windows the dialog is a window of its own, which needs a desktop;
  // elsewhere it needs the terminal, or a script.
  if (kDialogsAreWindows && dialog && !DialogsCanBeShown()) {
    report.Error("the options dialog cannot be shown here");
    return kExitUsage;
  }
  if (!kDialogsAreWindows && dialog && !PersonAtTerminal() && !DialogScript()) {
    report.Error("--dialog needs a terminal");
    return kExitUsage;
  }
  const SaveChoice choice = ChooseSave(doc.mode, doc.planes, save, stored);
  tgahost::ScriptingStore store = SaveScript(doc, save, stored, choice, dialog);
#if !defined(_WIN32)
  if (dialog) Win32SetDialogNote(DialogNote(doc, target).c_str());
#endif
  tgahost::Host host(module);
  Watch(host, options, progress);
  host.faults.failWriteAt = options.failWriteAt;
  host.advanceHook = options.advanceHook;
  SetDocumentCompression(host, doc, save, stored, choice);
  int exitCode = kExitOk;
  uint8_t written[tgaformat::kHeaderBytes] = {};
  const bool ok =
      WriteThroughModule(host, options, report, doc, store, target, carried, written, &exitCode);
#if !defined(_WIN32)
  if (dialog) Win32SetDialogNote(nullptr);
#endif
  // Not written: why is said, and the exit code set (kExitOk for a file that
  // appeared meanwhile and was kept).
  if (!ok) return exitCode;
  // What the depth chosen leaves out of the picture.
  const tgaformat::Header header = tgaformat::ParseHeader(written);
  const int sourceType = carried.metadata != nullptr ? carried.metadata->attributesType : -1;
  if (!save.dropAlpha)
    if (const std::string lost = DepthLoss(doc, header.pixelDepth, sourceType); !lost.empty())
      carried.losses.Add(lost);
  const bool alphaWritten = header.pixelDepth == 32 && doc.planes >= 4;
  if (const std::string lost = PremultipliedLoss(sourceType, false, alphaWritten); !lost.empty())
    carried.losses.Add(lost);
  SayLosses(report, carried.source, carried.losses);
  // One file says nothing of its success unless asked; beside a picture
  // written to standard output, the report goes to stderr.
  if (options.verbose)
    report.Report(SavedReport(target, doc, written),
                  target.standardOutput ? Stream::Err : Stream::Out);
  return kExitOk;
}

}  // namespace tgacli
