// open, save and convert: between TGA files, through the module, and PNG.
#include <iostream>

#include "host/cli/Commands.h"
#include "host/cli/Interrupt.h"
#include "host/cli/Messages.h"
#include "host/cli/ModuleAccess.h"
#include "host/cli/Paths.h"
#include "host/cli/PngDocument.h"
#include "interface/Results.h"

namespace tgacli {

// The module fills doc from the TGA file, then the PNG writer turns doc into out. The exit code
// comes from whichever step fails first.
int RunOpen(const Options& options, const std::string& in, const std::string& out,
            AlphaMode alpha) {
  auto module = LoadModule(options);
  if (!module) return kExitRefused;
  tgahost::Document doc;
  int exitCode = kExitOk;
  if (!LoadTga(*module, options, in, &doc, &exitCode)) return exitCode;
  // Ctrl-C pressed once the open has finished is still honoured here, before the PNG is written.
  if (Interrupted()) return Refused(in, ResultUserCanceled, "");
  return WritePngDocument(doc, in, out, alpha);
}

// The reverse path: the PNG fills doc without the module, which is then needed only for the save.
int RunSave(const Options& options, const std::string& in, const std::string& out,
            const SaveOptions& save) {
  auto module = LoadModule(options);
  if (!module) return kExitRefused;
  tgahost::Document doc;
  std::string error;
  if (!DocumentFromPng(in, &doc, &error)) {
    std::cerr << "targa: " << in << ": " << error << "\n";
    return kExitRefused;
  }
  return SaveDocument(*module, options, doc, out, save);
}

// Each side is chosen on its own, and a name that is not TGA is treated as PNG. A TGA output uses
// save and ignores alpha; a PNG output does the opposite.
int RunConvert(const Options& options, const std::string& in, const std::string& out,
               const SaveOptions& save, AlphaMode alpha) {
  auto module = LoadModule(options);
  if (!module) return kExitRefused;
  tgahost::Document doc;
  int exitCode = kExitOk;
  if (IsTgaName(in)) {
    if (!LoadTga(*module, options, in, &doc, &exitCode)) return exitCode;
  } else {
    std::string error;
    if (!DocumentFromPng(in, &doc, &error)) {
      std::cerr << "targa: " << in << ": " << error << "\n";
      return kExitRefused;
    }
  }
  if (IsTgaName(out)) return SaveDocument(*module, options, doc, out, save);
  return WritePngDocument(doc, in, out, alpha);
}

}  // namespace tgacli
