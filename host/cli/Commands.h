// The targa command's subcommands, callable from tests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct HostFormatRecord;

namespace tgacli {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 130;

// What the host reads of a file itself: header, footer and extension area.
struct ExtensionArea {
  uint32_t offset = 0;
  uint32_t size = 0;
  std::string author;
  std::string comments;
  std::string date;  // YYYY-MM-DD hh:mm:ss, or "" when not set
  std::string software;
  double gamma = 0;  // 0 when not set
  int attributesType = -1;
  int postageWidth = 0;
  int postageHeight = 0;
};

struct FileFacts {
  int64_t fileSize = 0;
  uint8_t header[18] = {};
  bool hasFooter = false;
  uint32_t extensionOffset = 0;
  uint32_t developerOffset = 0;
  std::optional<ExtensionArea> extension;
};

bool ReadFileFacts(const std::string& path, FileFacts* facts, std::string* error);

enum class AlphaMode { Auto, Keep, Drop };

struct Options {
  std::string modulePath;
  bool progress = true;  // a bar on stderr when it is a terminal and the work is long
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
bool IsTgaName(const std::string& path);
int RunOpen(const Options& options, const std::string& in, const std::string& out, AlphaMode alpha);
int RunInfo(const Options& options, const std::string& in, bool json);

// Installs the Ctrl-C handler that makes the module's abort question say yes.
void InstallInterruptHandler();

}  // namespace tgacli
