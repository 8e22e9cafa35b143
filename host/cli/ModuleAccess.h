// The command's use of the module: loading it, opening a TGA file into a
// document, and saving a document as a TGA file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/Host.h"
#include "host/cli/Commands.h"

namespace tgacli {

// Loads the module the options name (or the default one); prints why not.
std::unique_ptr<tgahost::Module> LoadModule(const Options& options);

// Opens `path` through the module into `doc`; the module's result code, with
// `hostError` set when the host itself refused.
int16_t OpenDocument(tgahost::Module& module, const Options& options, const std::string& path,
                     tgahost::Document* doc, std::string* hostError);

// OpenDocument that prints the refusal and sets the exit code.
bool LoadTga(tgahost::Module& module, const Options& options, const std::string& path,
             tgahost::Document* doc, int* exitCode);

// "grayscale", "indexed colour" or "RGB".
const char* KindName(const tgahost::Document& doc);

// Saves `doc` as a TGA file through the module, replacing `out` only when
// complete; prints what was written and returns the exit code.
int SaveDocument(tgahost::Module& module, const Options& options, tgahost::Document& doc,
                 const std::string& out, const SaveOptions& save);

}  // namespace tgacli
