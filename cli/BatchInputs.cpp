#include "cli/BatchInputs.h"

#include "cli/ExistingOutputs.h"
#include "cli/ModuleAccess.h"
#include "cli/OutputFormat.h"
#include "cli/Reporter.h"
#include "cli/files/Paths.h"
#include "host/SystemNames.h"

namespace tgacli {

namespace {

#if defined(_WIN32)
constexpr bool kBackslashSeparates = true;
#else
constexpr bool kBackslashSeparates = false;
#endif

std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

namespace {

// The names of `path` below the current folder, "." and "a/.." taken out;
// false for a path that leaves it (from the root, a drive, or up with "..").
bool PathBelow(const std::string& path, std::string* below) {
  const auto separator = [](char c) { return c == '/' || (kBackslashSeparates && c == '\\'); };
  if (path.empty() || separator(path[0])) return false;
  if (kBackslashSeparates && path.size() > 1 && path[1] == ':') return false;  // C:x, C:\x
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !separator(path[i])) continue;
    const std::string name = path.substr(start, i - start);
    start = i + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (names.empty()) return false;
      names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  below->clear();
  for (const std::string& name : names) *below += (below->empty() ? "" : "/") + name;
  return !below->empty();
}

}  // namespace

int ExpandFolders(Reporter& report, ModuleOnDemand& module, ConvertRequest* request, Format format,
                  WalkTally* tally) {
  // A batch that writes PNG files reads TGA files, and the other way round.
  std::vector<std::string> extensions = {"png"};
  if (format == Format::Png) {
    const tgahost::Module* loaded = module.get();
    if (loaded == nullptr) return kExitRefused;
    extensions = TgaInputExtensions(*loaded);
  }
  // The -o folder, when it is there already, is not walked.
  const FileId skip = request->outDir.empty() ? FileId{} : IdentityOfName(request->outDir);
  const bool mirror = !request->outDir.empty();
  std::vector<std::string> files, mirrored;
  for (const std::string& name : request->files) {
    if (name != "-" && tgahost::KindOfName(name) == tgahost::NameKind::Folder) {
      std::vector<WalkedFile> found;
      const size_t unread = tally->unread.size();
      WalkFolder(name, extensions, skip, &found, tally);
      for (size_t i = unread; i < tally->unread.size(); ++i)
        report.Error(tally->unread[i].folder, "cannot read the folder: " + tally->unread[i].reason);
      for (WalkedFile& f : found) {
        files.push_back(std::move(f.path));
        mirrored.push_back(std::move(f.relative));
      }
      continue;
    }
    // A file named is taken as it is, at its path as given.
    std::string below;
    if (mirror && !PathBelow(name, &below)) {
      report.Say(Message(Level::Error,
                         name + ": its path would leave " + request->outDir +
                             ", below which -r writes each file at its path; give -r the folder "
                             "it lies in, or convert it without -r")
                     .Of(JobName(request->job)));
      return kExitUsage;
    }
    files.push_back(name);
    mirrored.push_back(below);
  }
  request->files = std::move(files);
  if (mirror) request->mirrored = std::move(mirrored);
  return kExitOk;
}

std::string LeftOutText(const WalkTally& tally) {
  std::string parts;
  auto add = [&parts](size_t n, const char* one, const char* many) {
    if (n != 0) parts += (parts.empty() ? "" : ", ") + Count(n, one, many);
  };
  add(tally.otherFiles, "other file", "other files");
  add(tally.folderLinks, "link to a folder", "links to folders");
  add(tally.notFiles, "special file (a FIFO, device, socket or broken link)",
      "special files (FIFOs, devices, sockets, broken links)");
  return parts.empty() ? "" : "left out: " + parts;
}

}  // namespace tgacli
