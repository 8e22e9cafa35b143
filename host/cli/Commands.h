// The targa command's subcommands, callable from tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/cli/ExitCodes.h"
#include "host/cli/FileFacts.h"

struct HostFormatRecord;

namespace tgacli {

enum class AlphaMode { Auto, Keep, Drop };

struct Options {
  std::string modulePath;
  bool progress = true;  // a bar on stderr when it is a terminal and the work is long
  bool verbose = false;  // result codes beside the reasons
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

int RunModuleInfo(const Options& options);
int RunSave(const Options& options, const std::string& in, const std::string& out,
            const SaveOptions& save);
// Chooses open or save by the extensions; TGA to TGA goes through both.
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
