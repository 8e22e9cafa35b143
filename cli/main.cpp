// targa: open, save and inspect TGA files through the Targa module. One block
// per command: its options, and the call that runs it.
#include <memory>

#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/Reporter.h"
#include "cli/files/Interrupt.h"

int main(int argc, char** argv) {
  using namespace tgacli;
  // Before any thread starts: every thread holds the signals off, and one of
  // its own takes them.
  InstallInterruptHandler();
  InstallStandardStreams();
  Reporter report(Console::Get());
  CLI::App app{"targa: opens, saves and inspects Truevision TGA files through the Targa module"};
  Options options;
  AddGlobalOptions(app, options);
  int exitCode = kExitUsage;

  {
    auto* c = AddCommand(app, "module", "load the module and print what the host learns", "", "");
    c->callback([&] {
      report.SetQuiet(options.quiet);
      exitCode = RunModuleInfo(options, report);
    });
  }

  {
    auto open = std::make_shared<ConvertRequest>();
    open->job = Job::Open;
    auto* c = AddCommand(
        app, "open", "open TGA files and write them as PNG",
        "targa open [OPTIONS] IN.tga OUT.png\n       targa open [OPTIONS] IN.tga... [-o DIR] "
        "[-j N]",
        "  targa open photo.tga photo.png\n"
        "  targa open photo.tga - > photo.png               # PNG to standard output\n"
        "  targa open scans/*.tga -o png/ -j 8              # png/NAME.png for each\n");
    AddConversionOptions(c, *open, options);
    c->callback([&, open] {
      report.SetQuiet(options.quiet);
      exitCode = RunConversion(options, report, *open);
    });
  }

  {
    auto save = std::make_shared<ConvertRequest>();
    save->job = Job::Save;
    auto* c = AddCommand(
        app, "save", "save PNG pictures as TGA files",
        "targa save [OPTIONS] IN.png OUT.tga\n       targa save [OPTIONS] IN.png... [-o DIR] "
        "[-j N]",
        "  targa save photo.png photo.tga --depth 16 --rle\n"
        "  targa save photo.png photo.tga --dialog          # choose in the dialog\n"
        "  targa save shots/*.png -o tga/ --rle             # tga/NAME.tga for each\n");
    AddConversionOptions(c, *save, options);
    c->callback([&, save] {
      report.SetQuiet(options.quiet);
      exitCode = RunConversion(options, report, *save);
    });
  }

  {
    auto convert = std::make_shared<ConvertRequest>();
    convert->job = Job::Convert;
    auto* c = AddCommand(
        app, "convert",
        "convert between TGA and PNG by the extensions; TGA to TGA re-encodes, keeping the "
        "depth and compression unless told otherwise",
        "targa convert [OPTIONS] IN OUT\n       targa convert [OPTIONS] IN... --to png|tga "
        "[-o DIR] [-j N]",
        "  targa convert photo.tga photo.png\n"
        "  targa convert old.tga new.tga --rle              # the same depth, compressed\n"
        "  targa convert in/*.tga --to png -o out/ -j 4     # out/NAME.png for each\n"
        "  targa convert photo.png - --to tga > photo.tga\n");
    AddConversionOptions(c, *convert, options);
    c->callback([&, convert] {
      report.SetQuiet(options.quiet);
      exitCode = RunConversion(options, report, *convert);
    });
  }

  {
    auto* c = AddCommand(app, "about", "show the module's about box", "", "");
    c->callback([&] {
      report.SetQuiet(options.quiet);
      exitCode = RunAbout(options, report);
    });
  }

  {
    auto files = std::make_shared<std::vector<std::string>>();
    auto json = std::make_shared<bool>(false);
    auto* c = AddCommand(app, "info", "print the files' headers, areas and extension fields",
                         "targa info [OPTIONS] FILE...",
                         "  targa info photo.tga --json\n  targa info *.tga\n"
                         "  curl -s URL | targa info -                     # standard input\n");
    c->add_option("FILE", *files, "the TGA files (- is standard input)")->required();
    c->add_flag("--json", *json, "print JSON (an array of objects for several files)");
    c->callback([&, files, json] {
      report.SetQuiet(options.quiet);
      exitCode = RunInfo(options, report, *files, *json);
    });
  }

  {
    auto files = std::make_shared<std::vector<std::string>>();
    auto json = std::make_shared<bool>(false);
    auto strict = std::make_shared<bool>(false);
    auto ignore = std::make_shared<std::vector<std::string>>();
    auto* c = AddCommand(
        app, "check",
        "check the structure of TGA files: one line per problem, exit 1 if an error is found",
        "targa check [OPTIONS] FILE...",
        "  targa check photo.tga\n  targa check --json *.tga\n"
        "  targa check --strict --ignore attribute-bits *.tga\n");
    c->add_option("FILE", *files, "the TGA files (- is standard input)")->required();
    c->add_flag("--json", *json, "print JSON");
    c->add_flag("--strict", *strict, "warnings fail the check too");
    c->add_option("--ignore", *ignore,
                  "leave out the problems of this kind (its identifier, as printed in [...]); "
                  "may be given again, or as a list with commas")
        ->allow_extra_args(false)
        ->delimiter(',')
        ->option_text("ID");
    c->callback([&, files, json, strict, ignore] {
      report.SetQuiet(options.quiet);
      exitCode = RunCheck(options, report, *files, *json, *strict, *ignore);
    });
  }

  app.footer([&options] { return DeclaredExtensions(options); });
  return FinishStandardOutput(ParseAndRun(app, report, argc, argv, exitCode));
}
