// targa: open and inspect TGA files through the Targa module.
#include <CLI/CLI.hpp>

#include "host/cli/Commands.h"
#include "host/cli/Interrupt.h"

// Describes the command line to CLI11, parses it and hands over to the one command chosen. Options
// are bound to local variables by reference, so these must stay alive until the parse is done. The
// Run functions supply the exit code.
int main(int argc, char** argv) {
  using namespace tgacli;
  CLI::App app{"targa: opens and inspects Truevision TGA files through the Targa module"};
  // Arguments starting with a slash are paths, on Windows too.
  app.allow_windows_style_options(false);
  // Exactly one command must be given, so at most one of the tests at the end holds.
  app.require_subcommand(1);
  Options options;
  app.add_option("--module", options.modulePath,
                 "the module to load (default: $TARGA_MODULE, else Targa.so beside targa)");
  // The leading ! makes this a negated flag: giving it sets `progress` to false.
  app.add_flag("!--no-progress", options.progress, "no progress bar");

  auto* module = app.add_subcommand("module", "load the module and print what the host learns");

  // Several commands share these variables, which is possible because a single command is parsed
  // per run.
  std::string in, out;
  AlphaMode alpha = AlphaMode::Auto;
  auto* open = app.add_subcommand("open", "open a TGA file and write it as PNG");
  open->add_option("IN", in, "the TGA file")->required();
  open->add_option("OUT", out, "the PNG file to write")->required();
  // The transformer turns the word into its enum value and rejects other words; without the
  // option, Auto stays.
  open->add_option("--alpha", alpha,
                   "the fourth channel of 32-bit files: auto (alpha unless the file says it is "
                   "none, or it is all zero), keep or drop")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, AlphaMode>{
              {"auto", AlphaMode::Auto}, {"keep", AlphaMode::Keep}, {"drop", AlphaMode::Drop}},
          CLI::ignore_case));

  SaveOptions save;
  // Adds the same flags to save and convert, both writing into the one `save`. It is captured by
  // reference because the callbacks run during parsing, long after this lambda has returned.
  auto addSaveFlags = [&save](CLI::App* command) {
    command->add_option("--depth", save.depth, "bits per pixel of an RGB picture: 16, 24 or 32")
        ->check(CLI::IsMember({16, 24, 32}));
    // Callbacks rather than a plain flag let compress keep its initial value when neither --rle
    // nor --no-rle is given, apart from an explicit 1 or 0.
    auto* rle = command->add_flag_function(
        "--rle", [&save](int64_t) { save.compress = 1; }, "run-length encode the image data");
    auto* raw = command->add_flag_function(
        "--no-rle", [&save](int64_t) { save.compress = 0; }, "store the image data raw");
    // Giving both is a usage error, so the order of the two flags cannot matter.
    rle->excludes(raw);
    command->add_flag("--dialog", save.dialog,
                      "choose the options in the dialog (preset from the flags)");
  };
  auto* saveCommand = app.add_subcommand("save", "save a PNG picture as a TGA file");
  saveCommand->add_option("IN", in, "the PNG file")->required();
  saveCommand->add_option("OUT", out, "the TGA file to write")->required();
  addSaveFlags(saveCommand);

  auto* convert = app.add_subcommand(
      "convert", "convert between TGA and PNG, chosen by the extensions (TGA to TGA re-encodes)");
  convert->add_option("IN", in, "the file to read")->required();
  convert->add_option("OUT", out, "the file to write")->required();
  addSaveFlags(convert);
  convert->add_option("--alpha", alpha, "as for open")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, AlphaMode>{
              {"auto", AlphaMode::Auto}, {"keep", AlphaMode::Keep}, {"drop", AlphaMode::Drop}},
          CLI::ignore_case));

  auto* about = app.add_subcommand("about", "show the module's about box");

  bool json = false;
  auto* info = app.add_subcommand("info", "print the file's header, areas and extension fields");
  info->add_option("IN", in, "the TGA file")->required();
  info->add_flag("--json", json, "print JSON");

  std::vector<std::string> checkFiles;
  bool checkJson = false;
  auto* check = app.add_subcommand(
      "check", "check the structure of TGA files: one line per problem, exit 1 if any is found");
  check->add_option("FILE", checkFiles, "the TGA files")->required();
  check->add_flag("--json", checkJson, "print JSON");

  // Passed as a callback, so DeclaredExtensions is called when help text is built and not on each
  // start.
  app.footer([&options] { return DeclaredExtensions(options); });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also reports a request for help by throwing, with exit code 0. exit() prints the help
    // or the error, and real errors all become kExitUsage whatever code CLI11 gave them.
    const int code = app.exit(e);
    return e.get_exit_code() == 0 ? kExitOk : (code == 0 ? kExitOk : kExitUsage);
  }
  // Installed before a command starts, so that Ctrl-C during a write is seen by
  // WriteTempAndRename, which then removes its temporary file.
  InstallInterruptHandler();
  // A subcommand converts to true when it was given on the command line.
  if (*module) return RunModuleInfo(options);
  if (*open) return RunOpen(options, in, out, alpha);
  if (*info) return RunInfo(options, in, json);
  if (*saveCommand) return RunSave(options, in, out, save);
  if (*convert) return RunConvert(options, in, out, save, alpha);
  if (*about) return RunAbout(options);
  if (*check) return RunCheck(options, checkFiles, checkJson);
  // A fallback for no match, which require_subcommand(1) already turns into a parse error.
  return kExitUsage;
}
