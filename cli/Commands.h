// The targa command's subcommands, callable from tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/ExitCodes.h"
#include "cli/png/Png.h"
#include "inspect/FileFacts.h"

struct HostFormatRecord;

namespace tgacli {

enum class AlphaMode { Auto, Keep, Drop };

struct Options {
  std::string modulePath;
  bool progress = true;             // a bar on stderr when it is a terminal and the work is long
  bool quiet = false;               // no progress, no report of what was written, no notes
  bool verbose = false;             // refusals with their codes; a batch reports every file
  int pngLevel = kDefaultPngLevel;  // zlib level of the PNGs written, 0 to 9
  bool dialogs = true;              // the options dialog may appear (a batch shows none)
  // -j of one file: at most this many threads write its PNG, in pieces (0:
  // every core the process may use; 1: libpng's own writer, as before).
  int pngThreads = 0;
  int pngShare = 0;  // set by a batch: the threads each job's PNG is written on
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
};

// open, save and convert, of one file or of many.
enum class Job { Open, Save, Convert };

struct ConvertRequest {
  Job job = Job::Convert;
  // IN OUT, or the inputs of a batch (with -o, --to, or more than two).
  std::vector<std::string> files;
  std::string outDir;  // -o: the folder of a batch's outputs ("": beside each input)
  std::string to;      // --to: "png" or "tga" ("": by the job or the extension)
  int threads = 0;     // -j: 0 is one per core
  SaveOptions save;
  AlphaMode alpha = AlphaMode::Auto;
};

// Runs an open, save or convert request: one file (IN OUT) or a batch.
int RunConversion(const Options& options, const ConvertRequest& request);

int RunModuleInfo(const Options& options);
int RunSave(const Options& options, const std::string& in, const std::string& out,
            const SaveOptions& save);
// Chooses open or save by the extensions; TGA to TGA goes through both and
// keeps the source's depth and compression unless `save` says otherwise.
int RunConvert(const Options& options, const std::string& in, const std::string& out,
               const SaveOptions& save, AlphaMode alpha);
int RunAbout(const Options& options);
// The extensions the module declares it reads and writes, for --help.
std::string DeclaredExtensions(const Options& options);
int RunOpen(const Options& options, const std::string& in, const std::string& out, AlphaMode alpha);
int RunInfo(const Options& options, const std::string& in, bool json);
// Checks the structure of each file; 0 when every one is clean, else 1.
int RunCheck(const Options& options, const std::vector<std::string>& files, bool json);

}  // namespace tgacli
