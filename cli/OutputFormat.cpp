#include "cli/OutputFormat.h"

#include <unistd.h>

#include "cli/ExistingOutputs.h"
#include "cli/ModuleAccess.h"
#include "cli/Reporter.h"
#include "cli/files/Devices.h"
#include "cli/files/Paths.h"
#include "host/SystemNames.h"

namespace tgacli {

const char* JobName(Job job) {
  return job == Job::Open ? "open" : job == Job::Save ? "save" : "convert";
}

const char* FormatName(Format format) { return format == Format::Png ? "PNG" : "TGA"; }

const char* ExtensionOf(Format format) { return format == Format::Png ? "png" : "tga"; }

std::string BatchOutputName(const std::string& outDir, const std::string& in, Format format) {
  return JoinPath(outDir.empty() ? Directory(in) : outDir, Stem(in) + "." + ExtensionOf(format));
}

int DecideBatch(const ConvertRequest& request, ModuleOnDemand& module, bool* batch) {
  *batch = true;
  if (request.files.size() != 2 || !request.outDir.empty()) return kExitOk;
  const std::string& second = request.files[1];
  *batch = false;
  if (second == "-" || tgahost::KindOfName(second) != tgahost::NameKind::File) return kExitOk;
  // The kind of file the job reads and cannot write: the second name is one
  // more input when it is a file of that kind.
  std::optional<Format> input;
  switch (request.job) {
    case Job::Open:
      input = Format::Tga;
      break;
    case Job::Save:
      input = Format::Png;
      break;
    case Job::Convert:
      if (request.to) input = *request.to == Format::Png ? Format::Tga : Format::Png;
      break;
  }
  if (!input) return kExitOk;
  if (*input == Format::Png) {
    *batch = IsPngName(second);
    return kExitOk;
  }
  const tgahost::Module* loaded = module.get();
  if (loaded == nullptr) return kExitRefused;
  *batch = HasExtension(second, TgaInputExtensions(*loaded));
  return kExitOk;
}

int ChooseFormat(ModuleOnDemand& module, Reporter& report, Job job, std::optional<Format> to,
                 const Target& target, Format* format) {
  auto usage = [&report](const std::string& text) {
    report.Error(text);
    return kExitUsage;
  };
  if (target.standardOutput && IsTerminal(STDOUT_FILENO))
    return usage("-: standard output is a terminal; send it to a file or a pipe");
  if (job == Job::Open && to == Format::Tga) return usage("--to tga: open writes PNG files");
  if (job == Job::Save && to == Format::Png) return usage("--to png: save writes TGA files");
  const bool named = !target.inPlace;  // a file name, whose extension tells
  const std::string& name = target.name;
  const bool saysPng = named && IsPngName(name);
  // Whether the name has one of the TGA extensions the module writes, asked
  // of the module only where it decides.
  const std::vector<std::string>* tga = nullptr;
  auto loadTga = [&] {
    const tgahost::Module* loaded = module.get();
    if (loaded != nullptr) tga = &TgaOutputExtensions(*loaded);
    return loaded != nullptr;
  };
  if (to) {
    *format = *to;
    if (!named) return kExitOk;
    if (*to == Format::Tga)
      return saysPng ? usage(name +
                             ": --to tga names the format of the output, but its extension says "
                             "PNG")
                     : kExitOk;
    if (saysPng) return kExitOk;
    if (!loadTga()) return kExitRefused;
    if (HasExtension(name, *tga))
      return usage(name + ": --to png names the format of the output, but its extension says TGA");
    return kExitOk;
  }
  switch (job) {
    case Job::Open:
      *format = Format::Png;
      if (named && !saysPng)
        return usage(name + ": open writes PNG files: name the output with the extension png");
      return kExitOk;
    case Job::Save:
      *format = Format::Tga;
      if (!named) return kExitOk;
      if (!loadTga()) return kExitRefused;
      if (!HasExtension(name, *tga))
        return usage(name + ": save writes TGA files: name the output with the extension " +
                     ListOfExtensions(*tga));
      return kExitOk;
    case Job::Convert:
      break;
  }
  if (!named) return usage(name + ": say what to write to it with --to png or --to tga");
  if (saysPng) {
    *format = Format::Png;
    return kExitOk;
  }
  if (!loadTga()) return kExitRefused;
  if (HasExtension(name, *tga)) {
    *format = Format::Tga;
    return kExitOk;
  }
  return usage(name + ": convert writes PNG (png) and TGA (" + ListOfExtensions(*tga) +
               ") files: name the output with one of these extensions");
}

int BatchFormat(Reporter& report, const ConvertRequest& request, Format* format) {
  auto usage = [&report](const std::string& text) {
    report.Error(text);
    return kExitUsage;
  };
  switch (request.job) {
    case Job::Open:
      if (request.to == Format::Tga) return usage("--to tga: open writes PNG files");
      *format = Format::Png;
      return kExitOk;
    case Job::Save:
      if (request.to == Format::Png) return usage("--to png: save writes TGA files");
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
    inPlace =
        inPlace ||
        (in != "-" && SameFile(IdentityOfName(in),
                               IdentityOfName(BatchOutputName(request.outDir, in, Format::Tga))));
  if (inPlace)
    return usage(
        "convert of a batch needs --to: --to png writes a PNG file for each (--to tga would "
        "re-encode the TGA files in place)");
  return usage("convert of a batch needs --to png or --to tga: the format of the files it writes");
}

}  // namespace tgacli
