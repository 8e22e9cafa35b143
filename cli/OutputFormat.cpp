#include "cli/OutputFormat.h"

#include <fcntl.h>
#include <unistd.h>

#include "cli/ExistingOutputs.h"
#include "cli/ModuleAccess.h"
#include "cli/Reporter.h"
#include "cli/files/Descriptors.h"
#include "cli/files/Devices.h"
#include "cli/files/Paths.h"
#include "cli/png/Png.h"
#include "format/Faults.h"
#include "format/Header.h"
#include "host/FileAccess.h"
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

std::string BatchOutputName(const ConvertRequest& request, size_t i, Format format) {
  if (request.outDir.empty() || i >= request.mirrored.size())
    return BatchOutputName(request.outDir, request.files[i], format);
  const std::string& below = request.mirrored[i];
  const std::string name = Stem(below) + "." + ExtensionOf(format);
  return JoinPath(request.outDir,
                  below.find('/') == std::string::npos ? name : JoinPath(Directory(below), name));
}

namespace {

// The format `request` writes whatever its names: open PNG, save TGA,
// convert what --to says (none without it).
std::optional<Format> WrittenFormat(const ConvertRequest& request) {
  switch (request.job) {
    case Job::Open:
      return Format::Png;
    case Job::Save:
      return Format::Tga;
    case Job::Convert:
      break;
  }
  return request.to;
}

}  // namespace

int PictureKind(const std::string& name, ModuleOnDemand& module, std::optional<Format>* kind) {
  constexpr size_t kSignatureBytes = 8;  // PNG's
  kind->reset();
  uint8_t head[tgaformat::kHeaderBytes] = {};
  size_t got = 0;
  // Opened as any input is: a link another user planted in a sticky folder
  // is not read through.
  std::string refused;
  if (const int fd = OpenByName(name, O_RDONLY | kBinaryMode, &refused); fd >= 0) {
    got = tgahost::ReadAt(fd, head, sizeof head, 0) == tgahost::ReadOutcome::Done ? sizeof head
          : tgahost::ReadAt(fd, head, kSignatureBytes, 0) == tgahost::ReadOutcome::Done
              ? kSignatureBytes
              : 0;
    close(fd);
  }
  if (IsPngName(name) || StartsWithPngSignature(head, got)) {
    *kind = Format::Png;
    return kExitOk;
  }
  const tgaformat::Header h = tgaformat::ParseHeader(head);
  if (got == sizeof head && !tgaformat::CheckHeaderTypes(h) &&
      !tgaformat::CheckHeaderDimensions(h)) {
    *kind = Format::Tga;
    return kExitOk;
  }
  const tgahost::Module* loaded = module.get();
  if (loaded == nullptr) return kExitRefused;
  if (HasExtension(name, TgaInputExtensions(*loaded))) *kind = Format::Tga;
  return kExitOk;
}

int DecideBatch(const ConvertRequest& request, ModuleOnDemand& module, Reporter& report,
                bool* batch) {
  *batch = true;
  if (request.files.size() != 2 || !request.outDir.empty()) return kExitOk;
  const std::string& first = request.files[0];
  const std::string& second = request.files[1];
  *batch = false;
  if (second == "-" || tgahost::KindOfName(second) != tgahost::NameKind::File) return kExitOk;
  // A file named twice (through a link, too) is no glob's doing: IN OUT, a
  // re-encode in place or an output refused as its input, unless its second
  // name is of the kind the job reads and cannot write (save a.png a.png).
  if (SameFile(IdentityOfName(first), IdentityOfName(second))) {
    const std::optional<Format> writes = WrittenFormat(request);
    if (!writes) return kExitOk;
    if (*writes == Format::Tga) {
      *batch = IsPngName(second);
      return kExitOk;
    }
    const tgahost::Module* loaded = module.get();
    if (loaded == nullptr) return kExitRefused;
    *batch = HasExtension(second, TgaInputExtensions(*loaded));
    return kExitOk;
  }
  std::optional<Format> kind;
  if (const int code = PictureKind(second, module, &kind); code != kExitOk) return code;
  if (!kind) return kExitOk;
  // The second name is a picture already: the two names may be a glob's,
  // and a glob's names are all inputs, whatever their number. So they are a
  // batch, as one name or three would be, unless the batch would write that
  // picture over itself (only convert re-encodes a TGA file in place) or
  // does not know what to write; then they are refused, and the picture
  // is left as it is.
  const std::optional<Format> writes = WrittenFormat(request);
  const bool inPlace = request.job == Job::Convert && kind == Format::Tga;
  if (writes && !(*writes == *kind && !inPlace)) {
    *batch = true;
    return kExitOk;
  }
  const std::string job = JobName(request.job);
  std::string text = second + " is a picture already (a " + FormatName(*kind) +
                     " file) and is not replaced: two names whose second is a picture are both "
                     "inputs, as a glob's are; ";
  if (!writes) text += "give --to png or --to tga to convert both, or ";
  text += "write over it with: targa " + job + " " + first + " --output-file " + second;
  report.Say(Message(Level::Error, text).Of(job));
  return kExitUsage;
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
