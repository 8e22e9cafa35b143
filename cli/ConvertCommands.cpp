// open, save and convert: between TGA files, through the module, and PNG.
#include "cli/ConvertCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>

#include "cli/Messages.h"
#include "cli/Progress.h"
#include "cli/Reporter.h"
#include "cli/files/Descriptors.h"
#include "cli/files/Paths.h"
#include "cli/files/SourceFile.h"
#include "cli/png/PngDocument.h"
#include "host/FileAccess.h"
#include "inspect/Reading.h"
#include "inspect/TextFields.h"

namespace tgacli {

namespace {

int Usage(Reporter& report, const std::string& message) {
  report.Error(message);
  return kExitUsage;
}

const char* JobName(Job job) {
  return job == Job::Open ? "open" : job == Job::Save ? "save" : "convert";
}

const char* FormatName(Format format) { return format == Format::Png ? "PNG" : "TGA"; }

// A share [from, to] of a job's progress.
JobProgress Share(const JobProgress& progress, double from, double to) {
  if (!progress) return nullptr;
  return [progress, from, to](double f) { progress(from + (to - from) * f); };
}

// The identity of the file an input name reads (links followed); unknown
// when it cannot be looked at. Nothing is opened: a FIFO would block.
FileId IdentityOf(const std::string& name) {
  if (name == "-") return IdentifyOpenFile(STDIN_FILENO);
#if defined(_WIN32)
  const int fd = open(name.c_str(), O_RDONLY | kBinaryMode);
  if (fd < 0) return {};
  const FileId id = IdentifyOpenFile(fd);
  close(fd);
  return id;
#else
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return {};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
#endif
}

// True when nobody may write `path` by its permissions (Windows: the
// read-only attribute).
bool ReadOnly(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code failed;
  const fs::perms p = fs::status(path, failed).permissions();
  if (failed) return false;
  return (p & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) ==
         fs::perms::none;
}

// A file that is there already and that an output would replace.
struct ExistingOutput {
  std::string name;
  bool readOnly = false;
};

ExistingOutput AsExisting(const Target& target) { return {target.name, ReadOnly(target.path)}; }

// Up to four names, then how many more.
std::string Names(const std::vector<ExistingOutput>& files) {
  std::string s;
  for (size_t i = 0; i < files.size() && i < 4; ++i)
    s += (i == 0 ? "" : ", ") + Printable(files[i].name);
  if (files.size() > 4) s += " and " + std::to_string(files.size() - 4) + " more";
  return s;
}

// "out.tga exists", "out.tga exists and is read-only", "3 outputs exist (...)".
std::string WhatExists(const std::vector<ExistingOutput>& files) {
  size_t readOnly = 0;
  for (const ExistingOutput& f : files) readOnly += f.readOnly;
  if (files.size() == 1)
    return Printable(files[0].name) + (readOnly ? " exists and is read-only" : " exists");
  std::string s = std::to_string(files.size()) + " outputs exist (" + Names(files);
  if (readOnly != 0) s += "; " + std::to_string(readOnly) + " of them read-only";
  return s + ")";
}

// Asks the person at the terminal; true for "y" or "yes".
bool Confirm(Reporter& report, const std::string& question) {
  report.Ask(question);
  std::string answer;
  char c;
  while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') answer += c;
  while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
  while (!answer.empty() && answer.front() == ' ') answer.erase(answer.begin());
  answer = Lower(answer);
  return answer == "y" || answer == "yes";
}

enum class Replace { Go, Keep, Stop };

// What becomes of outputs that would replace the files `existing` (with the
// picture of `source`, for the two-name form): -y replaces them, -n keeps
// them, a person at the terminal is asked (unless standard input is the
// picture), and without a person the command refuses. Prints what it
// decides; for Stop, `*exitCode` says how it ends.
Replace MayReplace(const Options& options, Reporter& report,
                   const std::vector<ExistingOutput>& existing, const std::string& source,
                   int* exitCode) {
  if (existing.empty() || options.existing == Existing::Replace) return Replace::Go;
  const bool one = existing.size() == 1;
  const std::string what = one ? "it" : "them";
  const std::string with = source.empty()  ? ""
                           : source == "-" ? " with the picture from standard input"
                                           : " with the picture of " + Printable(source);
  if (options.existing == Existing::Keep) {
    for (const ExistingOutput& f : existing) report.Status(f.name, "exists; kept (-n)");
    return Replace::Keep;
  }
  if (PersonAtTerminal() && source != "-") {
    if (Confirm(report, WhatExists(existing) + "; replace " + what + with + "?"))
      return Replace::Go;
    report.Error("not replaced; nothing written");
    *exitCode = kExitCancelled;
    return Replace::Stop;
  }
  *exitCode = Usage(report, WhatExists(existing) + ": give -y to replace " + what + with +
                                ", or -n to keep " + what);
  return Replace::Stop;
}

// The flags that apply to one kind of output only, against the kind written
// to `output` (escaped; "" for a batch).
int FlagsFit(Reporter& report, const ConvertRequest& request, Format format,
             const std::string& output) {
  const SaveOptions& save = request.save;
  const std::string what = output.empty()
                               ? std::string("the batch writes ") + FormatName(format) + " files"
                               : output + " is written as " + FormatName(format);
  if (format == Format::Png) {
    std::string given;
    auto add = [&given](bool set, const char* flag) {
      if (set) given += (given.empty() ? "" : ", ") + std::string(flag);
    };
    add(save.depth != 0, "--depth");
    add(save.compress == 1, "--rle");
    add(save.compress == 0, "--no-rle");
    add(save.dialog, "--dialog");
    if (!given.empty())
      return Usage(report, given + ": " + what +
                               "; --depth, --rle, --no-rle and --dialog apply to TGA " + "output");
    return kExitOk;
  }
  if (request.pngLevelGiven)
    return Usage(report, "--png-level: " + what + "; --png-level applies to PNG output");
  if (request.alpha == AlphaMode::Drop && save.depth == 32)
    return Usage(report,
                 "--alpha drop and --depth 32 contradict each other: 32 bits keep the alpha");
  if (request.alpha == AlphaMode::Keep && (save.depth == 16 || save.depth == 24))
    return Usage(report, "--alpha keep and --depth " + std::to_string(save.depth) +
                             " contradict each other: only 32 bits keep the alpha");
  return kExitOk;
}

// $TARGA_DIALOG_SCRIPT clicks the options dialog: it is refused where no
// dialog is shown, rather than ignored.
int DialogScriptFits(Reporter& report, const ConvertRequest& request, bool batch, Format format) {
  if (DialogScript() == nullptr) return kExitOk;
  if (kDialogsAreWindows)
    return Usage(report,
                 "TARGA_DIALOG_SCRIPT is set, but on Windows the options dialog is a window of "
                 "its own: unset it");
  const SaveOptions& save = request.save;
  const bool flags = save.depth != 0 || save.compress >= 0 || request.alpha == AlphaMode::Drop;
  const bool shown = !batch && format == Format::Tga &&
                     (save.dialog || (request.job == Job::Save && !flags && PersonAtTerminal()));
  if (shown) return kExitOk;
  return Usage(report,
               "TARGA_DIALOG_SCRIPT is set, but no options dialog is shown: give --dialog "
               "(one file, written as TGA), or unset it");
}

// Whether the file on `fd` starts with the PNG signature: 1 yes, 0 no, -1
// when it cannot be read at its start (a pipe).
int StartsAsPng(int fd) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t head[8];
  switch (tgahost::ReadAt(fd, head, sizeof head, 0)) {
    case tgahost::ReadOutcome::Done:
      return std::memcmp(head, kSignature, sizeof head) == 0 ? 1 : 0;
    case tgahost::ReadOutcome::End:
      return 0;
    case tgahost::ReadOutcome::Failed:
      break;
  }
  return -1;
}

const char* PngKindName(PngKind kind) {
  switch (kind) {
    case PngKind::Gray:
      return "gray";
    case PngKind::Palette:
      return "palette";
    case PngKind::Rgb:
      return "RGB";
    case PngKind::Rgba:
      return "RGBA";
  }
  return "RGB";
}

// Opens the input of `job`: open reads TGA files, save PNG files, and
// convert tells a named file by its first bytes, as it tells standard input.
// Prints why not.
bool OpenSource(Reporter& report, Job job, const std::string& in, SourceFile* input) {
  std::error_code notFolder;
  if (in != "-" && std::filesystem::is_directory(in, notFolder)) {
    report.Error(in, "it is a folder, not a file");
    return false;
  }
  std::string error;
  const SourceFormat kind = job == Job::Open   ? SourceFormat::Tga
                            : job == Job::Save ? SourceFormat::Png
                                               : SourceFormat::Either;
  if (!OpenInput(in, kind, input, &error)) {
    report.Error(in, error);
    return false;
  }
  if (kind == SourceFormat::Either && in != "-")
    if (const int png = StartsAsPng(input->fd); png >= 0) input->isPng = png == 1;
  return true;
}

// Writes `doc` as a PNG file to `target` and, with -v, says what was written.
// `attributesType` is the source's, as WritePngDocument takes it.
int WritePng(const Options& options, Reporter& report, tgahost::Document& doc, int attributesType,
             const Target& target, AlphaMode alpha, const JobProgress& progress) {
  const std::string picture = std::string(KindName(doc.mode)) + ", " + std::to_string(doc.columns) +
                              " x " + std::to_string(doc.rows);
  PngKind written = PngKind::Rgb;
  const int code =
      WritePngDocument(doc, attributesType, target, alpha, options, report, progress, &written);
  // Beside a picture written to standard output, the report goes to stderr.
  if (code == kExitOk && options.verbose)
    report.Report(target.name + ": " + picture + ", PNG " + PngKindName(written) + ", zlib level " +
                      std::to_string(options.pngLevel),
                  target.standardOutput ? Stream::Err : Stream::Out);
  return code;
}

// The command's one reading of a TGA file that the module has just read with
// `result`, on the descriptor it read.
TgaReading ReadOpenedTga(int fd, int16_t result) {
  InputFile file;
  std::string ignored;
  if (file.Adopt(fd, &ignored)) return ReadTga(file.reader(), &result);
  TgaReading failed;
  failed.failed = true;
  return failed;
}

// The single-file form: IN OUT.
int RunSingle(const Options& options, Reporter& report, tgahost::Module& module,
              const ConvertRequest& request) {
  const std::string& in = request.files[0];
  const std::string& out = request.files[1];
  Target target;
  std::string error;
  if (!ResolveTarget(out, &target, &error)) {
    report.Error(out, error);
    return error == "it is a folder" ? kExitUsage : kExitRefused;
  }
  Format format = Format::Png;
  if (const int code = ChooseFormat(module, report, request.job, request.to, target, &format);
      code != 0)
    return code;
  if (const int code = FlagsFit(report, request, format, out); code != 0) return code;
  if (const int code = DialogScriptFits(report, request, false, format); code != 0) return code;
  // An existing file is replaced only when the user says so; the input
  // itself is the input's business (a re-encode in place, or refused).
  if (target.exists && !SameFile(IdentityOf(in), target.id)) {
    int code = kExitOk;
    switch (MayReplace(options, report, {AsExisting(target)}, in, &code)) {
      case Replace::Go:
        break;
      case Replace::Keep:
        return kExitOk;
      case Replace::Stop:
        return code;
    }
  }
  ProgressBar bar(options.progress && !options.quiet);
  // Messages and the report wait until the bar's line is ended.
  HeldReporter held(report, bar.enabled());
  int code = kExitRefused;
  {
    const RouteStandardError route(held.reporter().sink());
    try {
      code = ConvertOne(options, held.reporter(), module, request.job, in, target, format,
                        request.save, request.alpha, [&bar](double f) { bar.Show(f, ""); });
    } catch (const std::bad_alloc&) {
      held.reporter().Error(in, "there is not enough memory for it");
    }
  }
  bar.Done();
  held.Release();
  return code;
}

// Whether the names are a batch's inputs. Two names are IN OUT, unless the
// second is a file already there that the job cannot write by its extension
// (open: a TGA file; save: a PNG file; convert: a file of the other format
// than --to names): then, as with one name or three, every name is an input.
bool IsBatch(const ConvertRequest& request) {
  if (request.files.size() != 2 || !request.outDir.empty()) return true;
  const std::string& second = request.files[1];
  std::error_code failed;
  if (second == "-" || !std::filesystem::is_regular_file(second, failed)) return false;
  switch (request.job) {
    case Job::Open:
      return IsTgaName(second);
    case Job::Save:
      return IsPngName(second);
    case Job::Convert:
      break;
  }
  return request.to && (*request.to == Format::Png ? IsTgaName(second) : IsPngName(second));
}

// What a batch writes: open PNG files, save TGA files, convert what --to says.
int BatchFormat(Reporter& report, const ConvertRequest& request, Format* format) {
  switch (request.job) {
    case Job::Open:
      if (request.to == Format::Tga) return Usage(report, "--to tga: open writes PNG files");
      *format = Format::Png;
      return kExitOk;
    case Job::Save:
      if (request.to == Format::Png) return Usage(report, "--to png: save writes TGA files");
      *format = Format::Tga;
      return kExitOk;
    case Job::Convert:
      break;
  }
  if (request.to) {
    *format = *request.to;
    return kExitOk;
  }
  // Only a format that writes no input over itself is offered.
  bool inPlace = false;
  for (const std::string& in : request.files)
    inPlace = inPlace ||
              (in != "-" && SameFile(IdentityOf(in),
                                     IdentityOf(BatchOutputName(request.outDir, in, Format::Tga))));
  if (inPlace)
    return Usage(
        report,
        "convert of a batch needs --to: --to png writes a PNG file for each (--to tga would "
        "re-encode the TGA files in place)");
  return Usage(report,
               "convert of a batch needs --to png or --to tga: the format of the files it writes");
}

// The batch, once its outputs that would replace existing files are settled.
int RunBatchOf(const Options& options, Reporter& report, tgahost::Module& module,
               const ConvertRequest& request, Format format) {
  ConvertRequest todo = request;
  todo.files.clear();
  std::vector<FileId> inputs;
  for (const std::string& in : request.files) inputs.push_back(IdentityOf(in));
  std::vector<ExistingOutput> existing;
  std::vector<bool> exists(request.files.size(), false);
  for (size_t i = 0; i < request.files.size(); ++i) {
    const std::string& in = request.files[i];
    Target target;
    std::string ignored;
    if (in == "-" || !ResolveTarget(BatchOutputName(request.outDir, in, format), &target, &ignored))
      continue;
    // An output that is an input (its own, or another job's) is the batch's
    // to allow (a re-encode in place) or refuse.
    const bool isInput = std::any_of(inputs.begin(), inputs.end(),
                                     [&](const FileId& id) { return SameFile(id, target.id); });
    if (!target.exists || isInput) continue;
    existing.push_back(AsExisting(target));
    exists[i] = true;
  }
  int code = kExitOk;
  const Replace verdict = MayReplace(options, report, existing, "", &code);
  if (verdict == Replace::Stop) return code;
  for (size_t i = 0; i < request.files.size(); ++i)
    if (verdict == Replace::Go || !exists[i]) todo.files.push_back(request.files[i]);
  if (todo.files.empty()) return kExitOk;  // every output is kept
  return RunBatch(options, report, module, todo, format);
}

}  // namespace

const char* ExtensionOf(Format format) { return format == Format::Png ? "png" : "tga"; }

std::string BatchOutputName(const std::string& outDir, const std::string& in, Format format) {
  const std::string folder = outDir.empty() ? Directory(in) : outDir;
  return folder + "/" + Stem(in) + "." + ExtensionOf(format);
}

int ChooseFormat(const tgahost::Module& module, Reporter& report, Job job, std::optional<Format> to,
                 const Target& target, Format* format) {
  const auto& tga = module.declaration().writeExtensions;
  const std::string tgaList = ListOfExtensions(tga);
  const bool named = !target.inPlace;  // a file name, whose extension tells
  const std::string name = Printable(target.name);
  if (target.standardOutput && isatty(STDOUT_FILENO))
    return Usage(report, "-: standard output is a terminal; send it to a file or a pipe");
  if (job == Job::Open && to == Format::Tga)
    return Usage(report, "--to tga: open writes PNG files");
  if (job == Job::Save && to == Format::Png)
    return Usage(report, "--to png: save writes TGA files");
  // What the name says, when it is a name with one of the extensions.
  const bool saysPng = named && IsPngName(target.name);
  const bool saysTga = named && HasExtension(target.name, tga);
  if (to) {
    if ((to == Format::Png && saysTga) || (to == Format::Tga && saysPng))
      return Usage(report, name + ": --to " + ExtensionOf(*to) +
                               " names the format of the output, but its extension says " +
                               (saysTga ? "TGA" : "PNG"));
    *format = *to;
    return kExitOk;
  }
  switch (job) {
    case Job::Open:
      *format = Format::Png;
      if (named && !saysPng)
        return Usage(report,
                     name + ": open writes PNG files: name the output with the extension png");
      return kExitOk;
    case Job::Save:
      *format = Format::Tga;
      if (named && !saysTga)
        return Usage(report, name + ": save writes TGA files: name the output with the extension " +
                                 tgaList);
      return kExitOk;
    case Job::Convert:
      break;
  }
  if (!named) return Usage(report, name + ": say what to write to it with --to png or --to tga");
  if (saysPng || saysTga) {
    *format = saysPng ? Format::Png : Format::Tga;
    return kExitOk;
  }
  return Usage(report, name + ": convert writes PNG (png) and TGA (" + tgaList +
                           ") files: name the output with one of these extensions");
}

int ConvertOne(const Options& options, Reporter& report, tgahost::Module& module, Job job,
               const std::string& in, const Target& target, Format format, const SaveOptions& save,
               AlphaMode alpha, const JobProgress& progress) {
  SourceFile input;
  if (!OpenSource(report, job, in, &input)) return kExitRefused;
  std::string error;
  const bool fromTga = !input.isPng;
  const bool toTga = format == Format::Tga;
  if (!fromTga && !toTga)
    return Usage(report, in + ": is a PNG file and " + target.name +
                             " would be one too: convert reads or writes a TGA file");
  // The whole input is read before the output is written; only TGA to TGA
  // means to write over its input (a re-encode in place).
  if (SameFile(input.id, target.id) && !(fromTga && toTga))
    return Usage(report, target.name + ": is the same file as the input " + in +
                             "; writing it would destroy it");
  SaveOptions saving = save;
  saving.dropAlpha = toTga && alpha == AlphaMode::Drop;
  tgahost::Document doc;
  SaveOptions stored;
  int attributesType = -1;  // the source's extension area's, for --alpha auto
  const double split = fromTga && toTga ? 0.5 : fromTga ? 0.3 : 0.6;
  if (fromTga) {
    std::string hostError;
    const int16_t result =
        OpenDocumentFrom(module, options, input.fd, &doc, &hostError, Share(progress, 0, split));
    // The host's own reason needs no reading of the file.
    if (result != 0 && !hostError.empty())
      return Refused(report, in, result, hostError, options.verbose);
    const TgaReading reading = ReadOpenedTga(input.fd, result);
    if (result != 0)
      return Refused(report, in, result, RefusalReason(result, hostError, reading),
                     options.verbose);
    // What is said of the picture, and what its save keeps, is what the
    // module opened.
    if (reading.failed || !input.Unchanged()) {
      report.Error(in, reading.failed ? "the file could not be read (an I/O error)"
                                      : "the file changed while it was read");
      return kExitRefused;
    }
    if (const std::string dropped = WhatOpeningDrops(reading.facts, reading.scan); !dropped.empty())
      report.Note(in, dropped);
    stored = StoredSaveOptions(reading.facts.header);
    if (reading.facts.extension) attributesType = reading.facts.extension->attributesType;
  } else {
    const bool read =
        DocumentFromPng(input, &doc, &error, &module, saving, Share(progress, 0, split));
    if (!input.Unchanged()) error = "the file changed while it was read";
    if (!read || !input.Unchanged()) {
      report.Error(in, error);
      return kExitRefused;
    }
  }
  const JobProgress rest = Share(progress, split, 1);
  // The document holds all a save needs; a re-encode in place replaces the
  // input, which Windows does not do while it is open.
  if (toTga) {
    input.Close();
    return SaveDocument(module, options, report, doc, target, saving, fromTga ? &stored : nullptr,
                        job == Job::Save, rest);
  }
  return WritePng(options, report, doc, attributesType, target, alpha, rest);
}

int RunConversion(const Options& options, Reporter& report, const ConvertRequest& request) {
  const size_t n = request.files.size();
  if (n == 0) return Usage(report, std::string(JobName(request.job)) + ": give the files to read");
  const bool batch = IsBatch(request);
  if (!batch) {
    auto module = LoadModule(options, report);
    if (!module) return kExitRefused;
    return RunSingle(options, report, *module, request);
  }
  Format format = Format::Png;
  if (const int code = BatchFormat(report, request, &format); code != 0) return code;
  if (const int code = FlagsFit(report, request, format, ""); code != 0) return code;
  if (const int code = DialogScriptFits(report, request, true, format); code != 0) return code;
  auto module = LoadModule(options, report);
  if (!module) return kExitRefused;
  return RunBatchOf(options, report, *module, request, format);
}

int RunOpen(const Options& options, Reporter& report, const std::string& in, const std::string& out,
            AlphaMode alpha) {
  ConvertRequest request;
  request.job = Job::Open;
  request.files = {in, out};
  request.alpha = alpha;
  return RunConversion(options, report, request);
}

int RunSave(const Options& options, Reporter& report, const std::string& in, const std::string& out,
            const SaveOptions& save) {
  ConvertRequest request;
  request.job = Job::Save;
  request.files = {in, out};
  request.save = save;
  return RunConversion(options, report, request);
}

int RunConvert(const Options& options, Reporter& report, const std::string& in,
               const std::string& out, const SaveOptions& save, AlphaMode alpha) {
  ConvertRequest request;
  request.job = Job::Convert;
  request.files = {in, out};
  request.save = save;
  request.alpha = alpha;
  return RunConversion(options, report, request);
}

}  // namespace tgacli
