// open, save and convert: between TGA files, through the module, and PNG.
#include "cli/ConvertCommands.h"

#include <unistd.h>

#include <iostream>
#include <new>

#include "cli/Messages.h"
#include "cli/Progress.h"
#include "cli/files/Paths.h"
#include "cli/files/SourceFile.h"
#include "cli/png/PngDocument.h"
#include "inspect/Refusals.h"

namespace tgacli {

namespace {

int Usage(const std::string& message) {
  std::cerr << "targa: " << message << "\n";
  return kExitUsage;
}

const char* JobName(Job job) {
  return job == Job::Open ? "open" : job == Job::Save ? "save" : "convert";
}

// A share [from, to] of a job's progress.
JobProgress Share(const JobProgress& progress, double from, double to) {
  if (!progress) return nullptr;
  return [progress, from, to](double f) { progress(from + (to - from) * f); };
}

// The single-file form: IN OUT.
int RunSingle(const Options& options, tgahost::Module& module, const ConvertRequest& request) {
  const std::string& in = request.files[0];
  const std::string& out = request.files[1];
  Target target;
  std::string error;
  if (!ResolveTarget(out, &target, &error)) {
    std::cerr << "targa: " << out << ": " << error << "\n";
    return error == "it is a folder" ? kExitUsage : kExitRefused;
  }
  Format format;
  if (const int code = ChooseFormat(module, request.job, request.to, target, &format); code != 0)
    return code;
  ProgressBar bar(options.progress && !options.quiet);
  int code = kExitRefused;
  try {
    code = ConvertOne(options, module, request.job, in, target, format, request.save, request.alpha,
                      [&bar](double f) { bar.Show(f, ""); });
  } catch (const std::bad_alloc&) {
    bar.Done();
    std::cerr << "targa: " << in << ": there is not enough memory for it\n";
  }
  bar.Done();
  return code;
}

}  // namespace

const char* ExtensionOf(Format format) { return format == Format::Png ? "png" : "tga"; }

int ChooseFormat(const tgahost::Module& module, Job job, const std::string& to,
                 const Target& target, Format* format) {
  const auto& tga = module.declaration().writeExtensions;
  const std::string tgaList = ListOfExtensions(tga);
  const bool named = !target.inPlace;  // a file name, whose extension tells
  const std::string& name = target.name;
  if (target.standardOutput && isatty(STDOUT_FILENO))
    return Usage("-: standard output is a terminal; send it to a file or a pipe");
  if (!to.empty() && to != "png" && to != "tga")
    return Usage("--to must be png or tga, not '" + to + "'");
  switch (job) {
    case Job::Open:
      *format = Format::Png;
      if (to == "tga") return Usage("open writes PNG files; use convert --to tga for TGA");
      if (named && !IsPngName(name))
        return Usage(name + ": open writes PNG files: name the output with the extension png");
      return kExitOk;
    case Job::Save:
      *format = Format::Tga;
      if (to == "png") return Usage("save writes TGA files; use open, or convert --to png");
      if (named && !HasExtension(name, tga))
        return Usage(name + ": save writes TGA files: name the output with the extension " +
                     tgaList);
      return kExitOk;
    case Job::Convert:
      break;
  }
  // One file is given --to only for standard output (else --to makes a batch).
  if (!to.empty()) {
    *format = to == "png" ? Format::Png : Format::Tga;
    return kExitOk;
  }
  if (!named) return Usage(name + ": say what to write to it with --to png or --to tga");
  if (IsPngName(name)) {
    *format = Format::Png;
    return kExitOk;
  }
  if (HasExtension(name, tga)) {
    *format = Format::Tga;
    return kExitOk;
  }
  return Usage(name + ": convert writes PNG (png) and TGA (" + tgaList +
               ") files: name the output with one of these extensions");
}

int ConvertOne(const Options& options, tgahost::Module& module, Job job, const std::string& in,
               const Target& target, Format format, const SaveOptions& save, AlphaMode alpha,
               const JobProgress& progress) {
  SourceFile input;
  std::string error;
  const SourceFormat kind = job == Job::Open   ? SourceFormat::Tga
                            : job == Job::Save ? SourceFormat::Png
                                               : SourceFormat::Either;
  if (!OpenInput(in, kind, &input, &error)) {
    std::cerr << "targa: " << in << ": " << error << "\n";
    return kExitRefused;
  }
  const bool fromTga = !input.isPng;
  const bool toTga = format == Format::Tga;
  if (!fromTga && !toTga)
    return Usage(in + ": is a PNG file and " + target.name +
                 " would be one too: convert reads or writes a TGA file");
  // The whole input is read before the output is written; only TGA to TGA
  // means to write over its input (a re-encode in place).
  if (SameFile(input.id, target.id) && !(fromTga && toTga))
    return Usage(target.name + ": is the same file as the input " + in +
                 "; writing it would destroy it");
  tgahost::Document doc;
  SaveOptions stored;
  const double split = fromTga && toTga ? 0.5 : fromTga ? 0.3 : 0.6;
  if (fromTga) {
    std::string hostError;
    const int16_t result =
        OpenDocumentFrom(module, options, input.fd, &doc, &hostError, Share(progress, 0, split));
    if (result != 0)
      return Refused(in, result, OpenRefusalReason(input.path, result, hostError), options.verbose);
    if (const std::string dropped = WhatOpeningDrops(input.fd); !dropped.empty() && !options.quiet)
      std::cerr << "targa: " << in << ": note: " << dropped << "\n";
    if (toTga && !StoredSaveOptions(input.fd, &stored)) stored = {};
  } else {
    const bool read =
        DocumentFromPng(input, &doc, &error, &module, save, Share(progress, 0, split));
    if (!input.Unchanged()) error = "the file changed while it was read";
    if (!read || !input.Unchanged()) {
      std::cerr << "targa: " << in << ": " << error << "\n";
      return kExitRefused;
    }
  }
  const JobProgress rest = Share(progress, split, 1);
  // The document holds all a save needs; a re-encode in place replaces the
  // input, which Windows does not do while it is open.
  if (toTga) input.Close();
  if (toTga)
    return SaveDocument(module, options, doc, target, save, fromTga ? &stored : nullptr, rest);
  return WritePngDocument(doc, input.path, target, alpha, options, rest);
}

int RunConversion(const Options& options, const ConvertRequest& request) {
  const size_t n = request.files.size();
  const bool toStandardOutput = n == 2 && (request.files[0] == "-" || request.files[1] == "-");
  const bool batch =
      !request.outDir.empty() || n > 2 || n == 1 || (!request.to.empty() && !toStandardOutput);
  if (n == 0) return Usage(std::string(JobName(request.job)) + ": give the files to read");
  if (batch && request.job == Job::Convert && request.to.empty())
    return Usage("convert of several files needs --to png or --to tga");
  if (batch && n == 1 && request.outDir.empty() && request.to.empty())
    return Usage(std::string(JobName(request.job)) +
                 ": give OUT, or -o DIR to write the output there under the input's name");
  auto module = LoadModule(options);
  if (!module) return kExitRefused;
  if (batch) return RunBatch(options, *module, request);
  return RunSingle(options, *module, request);
}

int RunOpen(const Options& options, const std::string& in, const std::string& out,
            AlphaMode alpha) {
  ConvertRequest request;
  request.job = Job::Open;
  request.files = {in, out};
  request.alpha = alpha;
  return RunConversion(options, request);
}

int RunSave(const Options& options, const std::string& in, const std::string& out,
            const SaveOptions& save) {
  ConvertRequest request;
  request.job = Job::Save;
  request.files = {in, out};
  request.save = save;
  return RunConversion(options, request);
}

int RunConvert(const Options& options, const std::string& in, const std::string& out,
               const SaveOptions& save, AlphaMode alpha) {
  ConvertRequest request;
  request.job = Job::Convert;
  request.files = {in, out};
  request.save = save;
  request.alpha = alpha;
  return RunConversion(options, request);
}

}  // namespace tgacli
