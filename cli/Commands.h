// The targa command's subcommands, callable from tests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/ExitCodes.h"
#include "cli/png/Png.h"

struct HostFormatRecord;

namespace tgacli {

class Reporter;

enum class AlphaMode { Auto, Keep, Drop };

// What an output does to a file that is already there: -y replaces it, -n
// keeps it, and without either a person at the terminal is asked (anyone
// else is refused).
enum class Existing { Ask, Replace, Keep };

struct Options {
  std::string modulePath;
  bool progress = true;             // a bar on stderr when it is a terminal and the work is long
  bool quiet = false;               // no progress, no report of what was written, no notes
  bool verbose = false;             // refusals with their codes; a batch reports every file
  int pngLevel = kDefaultPngLevel;  // level of the PNGs written, 0 to 9
  // --png-zlib: the image data through zlib at every level, as targa.exe
  // writes it (the same bytes on every machine).
  PngDeflate pngDeflate = kDefaultPngDeflate;
  // -j: the worker threads of a batch, or the threads that write one PNG, in
  // pieces (0: one for each core the process may use).
  int threads = 0;
  bool dialogs = true;                // the options dialog may appear (a batch shows none)
  Existing existing = Existing::Ask;  // -y, -n
  int batchPngThreads = 0;            // set by a batch: the threads each job's PNG is written on
  // Called once a job's output is written whole, when only its flush to disk
  // and its publishing remain: a batch lets the next job have the processor
  // meanwhile.
  std::function<void()> written;
  // Called with every progress report, for programs that embed the commands.
  std::function<void(int32_t, int32_t)> onProgress;
  // For tests: the Nth file write of a save fails as if the disk were full;
  // the Nth file read of an open fails as if the disk could not be read.
  int failWriteAt = 0;
  int failReadAt = 0;
  // For tests: runs inside the host's advanceStateProc during a save.
  std::function<int16_t(HostFormatRecord&)> advanceHook;
};

struct SaveOptions {
  int depth = 0;      // 16, 24 or 32; 0: not given
  int compress = -1;  // 1 --rle, 0 --no-rle, -1 not given
  bool dialog = false;
  bool dropAlpha = false;  // --alpha drop: a picture with alpha is saved without it
};

// The most threads -j gives.
inline constexpr int kMostThreads = 4096;

// open, save and convert, of one file or of many.
enum class Job { Open, Save, Convert };

// What a conversion writes.
enum class Format { Png, Tga };

struct ConvertRequest {
  Job job = Job::Convert;
  // IN OUT, or the inputs of a batch (with -o, with one name or more than
  // two, or with two inputs of the kind the job reads).
  std::vector<std::string> files;
  std::string outDir;      // -o: the folder of a batch's outputs ("": beside each input)
  std::string outFile;     // --output-file: the one output of IN ("": none given)
  bool recursive = false;  // -r: folders among the names are walked for inputs
  // With -r and -o, each input's path below the folder it was found under
  // (or as given, for a file named), which its output mirrors below -o;
  // beside `files`, one for each.
  std::vector<std::string> mirrored;
  std::optional<Format> to;  // --to (none: by the job or the extension)
  SaveOptions save;
  AlphaMode alpha = AlphaMode::Auto;
  bool pngLevelGiven = false;  // --png-level, which applies to PNG output only
  bool pngZlibGiven = false;   // --png-zlib, likewise
};

// Runs an open, save or convert request: one file (IN OUT) or a batch.
int RunConversion(const Options& options, Reporter& report, const ConvertRequest& request);

int RunModuleInfo(const Options& options, Reporter& report);
int RunSave(const Options& options, Reporter& report, const std::string& in, const std::string& out,
            const SaveOptions& save);
// Chooses open or save by the extensions; TGA to TGA goes through both and
// keeps the source's depth and compression unless `save` says otherwise.
int RunConvert(const Options& options, Reporter& report, const std::string& in,
               const std::string& out, const SaveOptions& save, AlphaMode alpha);
int RunAbout(const Options& options, Reporter& report);
// The extensions the module declares it reads and writes, for --help.
std::string DeclaredExtensions(const Options& options);
// Writes the postage stamp of a TGA file as a PNG: `files` IN OUT, or IN
// with `outFile` OUT (which may be a picture there already).
int RunStamp(const Options& options, Reporter& report, const std::vector<std::string>& files,
             const std::string& outFile, AlphaMode alpha);
int RunOpen(const Options& options, Reporter& report, const std::string& in, const std::string& out,
            AlphaMode alpha);
// Reports on each file ("-": standard input); 0 when the module opens every one.
int RunInfo(const Options& options, Reporter& report, const std::vector<std::string>& files,
            bool json);
// Checks the structure of each file ("-": standard input), leaving out the
// problems of the kinds `ignore` names; 0 when none has an error (with
// `strict`, nor a warning), else 1.
int RunCheck(const Options& options, Reporter& report, const std::vector<std::string>& files,
             bool json, bool strict = false, const std::vector<std::string>& ignore = {});

}  // namespace tgacli
