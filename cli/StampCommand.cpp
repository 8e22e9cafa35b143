// stamp: a TGA file's postage stamp, the small copy of its picture that its
// extension area points at, written as a PNG of its own. The command's own
// reading of the file, through format/; the module does not read stamps.
#include "cli/Commands.h"
#include "cli/ExistingOutputs.h"
#include "cli/ModuleAccess.h"
#include "cli/OutputFormat.h"
#include "cli/Reporter.h"
#include "cli/files/SourceFile.h"
#include "cli/metadata/Metadata.h"
#include "cli/metadata/StampImage.h"
#include "cli/png/PngDocument.h"
#include "host/SystemNames.h"
#include "inspect/FileFacts.h"
#include "inspect/Refusals.h"
#include "inspect/TextFields.h"

namespace tgacli {

namespace {

// The stamp of the TGA file on `input`; false (said) when it has none.
bool ReadStampOf(Reporter& report, SourceFile& input, AlphaMode alpha, PngImage* png) {
  const std::string& in = input.name;
  InputFile file;
  std::string error;
  FileFacts facts;
  if (!file.Adopt(input.fd, &error) || !ReadFacts(file.reader(), &facts)) {
    report.Error(in, "the file could not be read (an I/O error)");
    return false;
  }
  if (!facts.hasHeader) {
    const std::string format = RecognisedFormat(facts);
    report.Error(in, !format.empty() ? "not a TGA file: it is a " + format
                                     : "it is shorter than a TGA header");
    return false;
  }
  if (!facts.extension) {
    report.Error(in, "it has no postage stamp: it has no extension area");
    return false;
  }
  if (facts.extension->postageStampOffset == 0) {
    report.Error(in, "it has no postage stamp");
    return false;
  }
  Metadata metadata;
  Losses losses;
  if (!ReadTgaMetadata(file.reader(), facts, &metadata, &losses)) {
    report.Error(in, "the file could not be read (an I/O error)");
    return false;
  }
  if (!metadata.stamp) {
    // What keeps it from being carried is why there is none to write.
    std::string why = losses.empty() ? "it has no postage stamp" : losses.lines().front();
    const std::string cut = "; it is not carried";
    if (why.size() > cut.size() && why.compare(why.size() - cut.size(), cut.size(), cut) == 0)
      why.erase(why.size() - cut.size());
    report.Error(in, why);
    return false;
  }
  if (metadata.stamp->width == 0 || metadata.stamp->height == 0) {
    report.Error(in, "its postage stamp is " + Number(metadata.stamp->width) + " x " +
                         Number(metadata.stamp->height) + ": it has no pixels");
    return false;
  }
  if (!input.Unchanged()) {
    report.Error(in, "the file changed while it was read");
    return false;
  }
  std::vector<uint8_t> transparency;
  *png = PngOfStamp(*metadata.stamp, facts, metadata.attributesType, alpha, &transparency);
  png->transparency = std::move(transparency);
  return true;
}

}  // namespace

int RunStamp(const Options& options, Reporter& report, const std::vector<std::string>& files,
             const std::string& outFile, AlphaMode alpha) {
  const bool named = !outFile.empty();
  if (files.size() != (named ? 1u : 2u)) {
    report.Say(Message(Level::Error, named ? "--output-file takes one input: give IN.tga"
                                           : "give IN.tga OUT.png, or IN.tga --output-file OUT.png")
                   .Of("stamp"));
    return kExitUsage;
  }
  const std::string& in = files[0];
  const std::string& out = named ? outFile : files[1];
  ModuleOnDemand module(options, report);
  // No glob replaces a picture it names: a second name that is a picture
  // already is written over only when --output-file names it.
  if (!named && out != "-" && tgahost::KindOfName(out) == tgahost::NameKind::File &&
      !SameFile(IdentityOfName(in), IdentityOfName(out))) {
    std::optional<Format> kind;
    if (const int code = PictureKind(out, module, &kind); code != kExitOk) return code;
    if (kind) {
      report.Say(Message(Level::Error, out + " is a picture already (a " + FormatName(*kind) +
                                           " file) and is not replaced: two names whose second "
                                           "is a picture may be a glob's; write over it with: "
                                           "targa stamp " +
                                           in + " --output-file " + out)
                     .Of("stamp"));
      return kExitUsage;
    }
  }
  Target target;
  std::string error;
  if (!ResolveTarget(out, &target, &error)) {
    report.Error(out, error);
    return error == "it is a folder" ? kExitUsage : kExitRefused;
  }
  // A PNG, as open writes it.
  Format format = Format::Png;
  if (const int code = ChooseFormat(module, report, Job::Open, std::nullopt, target, &format);
      code != kExitOk)
    return code;
  if (int code = kExitOk; MayWriteOutputOf(options, report, in, target, &code) != Verdict::Write)
    return code;
  if (in != "-" && tgahost::KindOfName(in) == tgahost::NameKind::Folder) {
    report.Error(in, "it is a folder, not a file");
    return kExitRefused;
  }
  SourceFile input;
  if (!OpenInput(in, SourceFormat::Tga, &input, &error)) {
    report.Error(in, error);
    return kExitRefused;
  }
  if (SameFile(input.id, target.id)) {
    report.Error(target.name + ": is the same file as the input " + in +
                 "; writing it would destroy it");
    return kExitUsage;
  }
  PngImage png;
  if (!ReadStampOf(report, input, alpha, &png)) return kExitRefused;
  input.Close();
  const int code = WritePngImage(png, target, options, report, nullptr);
  if (code == kExitOk && options.verbose && !target.kept())
    report.Report(target.name + ": postage stamp, " + Number(png.width) + " x " +
                      Number(png.height) + ", PNG " + PngKindName(png.kind),
                  target.standardOutput ? Stream::Err : Stream::Out);
  return code;
}

}  // namespace tgacli
