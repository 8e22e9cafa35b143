// The command's use of the module: loading it, opening a TGA file into a
// document, and saving a document as a TGA file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/metadata/Losses.h"
#include "cli/metadata/Metadata.h"
#include "format/Header.h"
#include "host/Host.h"

namespace tgacli {

struct Target;
class Reporter;

// How far a job is, as a fraction of the whole job (0 to 1).
using JobProgress = std::function<void(double)>;

// The module the options name: --module, else $TARGA_MODULE, else the one
// beside the program.
std::string ModulePath(const Options& options);

// Loads the module the options name (or the default one); says why not.
std::unique_ptr<tgahost::Module> LoadModule(const Options& options, Reporter& report);

// The module, loaded when a step first needs it, so that what can be said
// without it (a usage error, exit 2) is said whether or not it loads.
class ModuleOnDemand {
 public:
  ModuleOnDemand(const Options& options, Reporter& report) : options_(options), report_(report) {}
  // Null, said once, when it cannot be loaded.
  tgahost::Module* get();

 private:
  const Options& options_;
  Reporter& report_;
  std::unique_ptr<tgahost::Module> module_;
  bool tried_ = false;
};

// The names of TGA files, as the loaded module declares them: the
// extensions it reads (an input's; a folder's walk and shell completion take
// the same list) and those it writes (an output's).
const std::vector<std::string>& TgaInputExtensions(const tgahost::Module& module);
const std::vector<std::string>& TgaOutputExtensions(const tgahost::Module& module);

// True when a person is at the terminal: standard input and standard error
// both are one (on Windows: consoles). Only then does the command ask
// anything.
bool PersonAtTerminal();

// On Windows the options dialog is a window of its own; elsewhere it is drawn
// at the terminal, or clicked by $TARGA_DIALOG_SCRIPT.
#if defined(_WIN32)
constexpr bool kDialogsAreWindows = true;
#else
constexpr bool kDialogsAreWindows = false;
#endif
// Whether this session can show the module's dialogs. On Windows the utility
// library says (a service, a remote shell or Wine without a display cannot);
// elsewhere the window layer draws them at the terminal or from a script,
// whose presence is asked apart.
bool DialogsCanBeShown();
// The variable that scripts the terminal's dialog, when it is set.
std::optional<std::string> DialogScript();

// Opens the file on `fd` through the module into `doc`; the module's result
// code, with `hostError` set when the host itself refused. The module's
// progress reaches `progress`.
int16_t OpenDocumentFrom(tgahost::Module& module, const Options& options, int fd,
                         tgahost::Document* doc, std::string* hostError,
                         const JobProgress& progress);

// The depth and compression a TGA file is stored with, from its header
// (SaveOptions with both set), for a re-encode that keeps them.
SaveOptions StoredSaveOptions(const tgaformat::Header& header);

// What a save of a document does with `save` and, for the options it leaves
// open, `stored` (the source's, or null): the bits per pixel of the file and
// whether it is run-length encoded. --alpha drop takes a picture with alpha
// to 24 bits, unless --depth says otherwise.
struct SaveChoice {
  int depth = 0;
  bool compress = false;
};
SaveChoice ChooseSave(int16_t mode, int32_t planes, const SaveOptions& save,
                      const SaveOptions* stored);

// The largest file a save of a `columns` x `rows` picture of `mode` can write
// at `depth` bits per pixel: what the module's own bound measures.
uint64_t SavedFileBytes(int16_t mode, int64_t columns, int64_t rows, int depth);

// Whether a save of `doc` shows the module's options dialog: with --dialog,
// or when `mayAsk` (a save without flags, for a person at the terminal). Only
// RGB pictures have options to choose.
bool ShowsDialog(const tgahost::Document& doc, const SaveOptions& save, bool mayAsk);

// What the terminal shows above the dialog: the file's name, the picture,
// and what the depths without alpha do to one that has it.
std::string DialogNote(const tgahost::Document& doc, const Target& target);

// The line that tells what a save wrote, from the header it wrote.
std::string SavedReport(const Target& target, const tgahost::Document& doc,
                        const uint8_t (&header)[tgaformat::kHeaderBytes]);

// What a save carries besides the picture: what its source says of itself
// (none: nothing), and what the conversion has lost so far, said once the
// file is written, as notes about `source`, the input's name.
struct Carried {
  const Metadata* metadata = nullptr;
  Losses losses;
  std::string source;
};

// Saves `doc` as a TGA file through the module to `target`, replacing it only
// when complete; `stored` as for ChooseSave, `mayAsk` as for ShowsDialog.
// What `carried` holds of its source is added to the module's file before it
// is published (cli/metadata/TgaRewrite.h), and the losses are said.
// Reports what was written and returns the exit code.
int SaveDocument(tgahost::Module& module, const Options& options, Reporter& report,
                 tgahost::Document& doc, const Target& target, const SaveOptions& save,
                 const SaveOptions* stored, bool mayAsk, const JobProgress& progress,
                 Carried& carried);

}  // namespace tgacli
