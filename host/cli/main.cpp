// targa: open and inspect TGA files through the Targa module.
#include <CLI/CLI.hpp>

#include "host/cli/Commands.h"

int main(int argc, char** argv) {
  using namespace tgacli;
  CLI::App app{"targa: opens and inspects Truevision TGA files through the Targa module"};
  app.require_subcommand(1);
  Options options;
  app.add_option("--module", options.modulePath,
                 "the module to load (default: $TARGA_MODULE, else Targa.so beside targa)");
  app.add_flag("!--no-progress", options.progress, "no progress bar");

  auto* module = app.add_subcommand("module", "load the module and print what the host learns");

  std::string in, out;
  AlphaMode alpha = AlphaMode::Auto;
  auto* open = app.add_subcommand("open", "open a TGA file and write it as PNG");
  open->add_option("IN", in, "the TGA file")->required();
  open->add_option("OUT", out, "the PNG file to write")->required();
  open->add_option("--alpha", alpha,
                   "the fourth channel of 32-bit files: auto (alpha unless the file says it is "
                   "none, or it is all zero), keep or drop")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, AlphaMode>{
              {"auto", AlphaMode::Auto}, {"keep", AlphaMode::Keep}, {"drop", AlphaMode::Drop}},
          CLI::ignore_case));

  bool json = false;
  auto* info = app.add_subcommand("info", "print the file's header, areas and extension fields");
  info->add_option("IN", in, "the TGA file")->required();
  info->add_flag("--json", json, "print JSON");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return e.get_exit_code() == 0 ? kExitOk : (code == 0 ? kExitOk : kExitUsage);
  }
  InstallInterruptHandler();
  if (*module) return RunModuleInfo(options);
  if (*open) return RunOpen(options, in, out, alpha);
  if (*info) return RunInfo(options, in, json);
  return kExitUsage;
}
