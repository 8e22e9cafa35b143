// The commands of targa, each with its options and the call that runs it:
// the one table the program, its help, its shell completion and the tests
// of its manual page read.
#include "cli/CommandTable.h"

#include <memory>

#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/Reporter.h"
#include "inspect/StructureCheck.h"

namespace tgacli {

namespace {

void AddModuleCommand(CommandLine& line) {
  const Options& options = line.options();
  line.AddCommand({"module", "load the module and print what the host learns", "", ""},
                  [&options](Reporter& report) { return RunModuleInfo(options, report); });
}

void AddAboutCommand(CommandLine& line) {
  const Options& options = line.options();
  line.AddCommand({"about", "show the module's about box", "", ""},
                  [&options](Reporter& report) { return RunAbout(options, report); });
}

void AddConversionCommand(CommandLine& line, Job job, const CommandDescription& about) {
  auto request = std::make_shared<ConvertRequest>();
  request->job = job;
  const Options& options = line.options();
  CLI::App* command = line.AddCommand(about, [&options, request](Reporter& report) {
    return RunConversion(options, report, *request);
  });
  AddConversionOptions(line, command, *request);
}

void AddConversionCommands(CommandLine& line) {
  AddConversionCommand(
      line, Job::Open,
      {"open", "open TGA files and write them as PNG",
       "targa open [OPTIONS] IN.tga OUT.png\n"
       "       targa open [OPTIONS] IN.tga --output-file OUT.png\n"
       "       targa open [OPTIONS] IN.tga... [-o DIR] [-j N]\n"
       "       targa open [OPTIONS] -r FOLDER... [-o DIR] [-j N]",
       "  targa open photo.tga photo.png\n"
       "  targa open photo.tga --output-file old.png -y    # over a picture that is there\n"
       "  targa open photo.tga - > photo.png               # PNG to standard output\n"
       "  targa open scans/*.tga -o png/ -j 8              # png/NAME.png for each\n"
       "  targa open -r textures -o png/                   # png/ mirrors textures/\n",
       FileKinds::Tga});
  AddConversionCommand(
      line, Job::Save,
      {"save", "save PNG pictures as TGA files",
       "targa save [OPTIONS] IN.png OUT.tga\n"
       "       targa save [OPTIONS] IN.png --output-file OUT.tga\n"
       "       targa save [OPTIONS] IN.png... [-o DIR] [-j N]\n"
       "       targa save [OPTIONS] -r FOLDER... [-o DIR] [-j N]",
       "  targa save photo.png photo.tga --depth 16 --rle\n"
       "  targa save photo.png photo.tga --dialog          # choose in the dialog\n"
       "  targa save shots/*.png -o tga/ --rle             # tga/NAME.tga for each\n"
       "  targa save -r shots --alpha drop                 # beside each PNG below shots/\n",
       FileKinds::Png});
  AddConversionCommand(
      line, Job::Convert,
      {"convert",
       "convert between TGA and PNG by the extensions; TGA to TGA re-encodes, keeping the depth "
       "and compression unless told otherwise",
       "targa convert [OPTIONS] IN OUT\n"
       "       targa convert [OPTIONS] IN --output-file OUT\n"
       "       targa convert [OPTIONS] IN... --to png|tga [-o DIR] [-j N]\n"
       "       targa convert [OPTIONS] -r FOLDER... --to png|tga [-o DIR] [-j N]",
       "  targa convert photo.tga photo.png\n"
       "  targa convert old.tga new.tga --rle              # the same depth, compressed\n"
       "  targa convert a.tga --output-file b.tga -y       # b.tga, a picture, replaced\n"
       "  targa convert in/*.tga --to png -o out/ -j 4     # out/NAME.png for each\n"
       "  targa convert -r tex --to png -o png/            # png/ mirrors tex/\n"
       "  targa convert photo.png - --to tga > photo.tga\n",
       FileKinds::Either});
}

void AddInfoCommand(CommandLine& line) {
  auto files = std::make_shared<std::vector<std::string>>();
  auto json = std::make_shared<bool>(false);
  const Options& options = line.options();
  CLI::App* command =
      line.AddCommand({"info", "print the files' headers, areas and extension fields",
                       "targa info [OPTIONS] FILE...",
                       "  targa info photo.tga --json\n  targa info *.tga\n"
                       "  curl -s URL | targa info -                     # standard input\n",
                       FileKinds::Tga},
                      [&options, files, json](Reporter& report) {
                        return RunInfo(options, report, *files, *json);
                      });
  line.AddFiles(command, "FILE", *files, "the TGA files (- is standard input)",
                "the files to read");
  line.AddFlag(command, "--json", *json, "print JSON (an array of objects for several files)");
}

// The identifiers --ignore takes, by severity, for check's help.
std::string ProblemIdList() {
  std::string errors, warnings;
  for (const std::string& id : ProblemIds()) {
    ProblemKind kind;
    ProblemKindOf(id, &kind);
    std::string& list = SeverityOf(kind) == Severity::Error ? errors : warnings;
    list += (list.empty() ? "" : ", ") + id;
  }
  return "The problems' identifiers (for --ignore):\n  errors: " + errors +
         "\n  warnings: " + warnings + "\n";
}

void AddStampCommand(CommandLine& line) {
  auto files = std::make_shared<std::vector<std::string>>();
  auto outFile = std::make_shared<std::string>();
  auto alpha = std::make_shared<AlphaMode>(AlphaMode::Auto);
  Options& options = line.options();
  CLI::App* command = line.AddCommand(
      {"stamp", "write a TGA file's postage stamp, the small copy of its picture, as a PNG",
       "targa stamp [OPTIONS] IN.tga OUT.png\n"
       "       targa stamp [OPTIONS] IN.tga --output-file OUT.png",
       "  targa stamp photo.tga photo-stamp.png\n"
       "  targa stamp photo.tga - > stamp.png              # PNG to standard output\n"
       "  targa stamp photo.tga --output-file old.png -y   # over a picture there already\n",
       FileKinds::Tga},
      [&options, files, outFile, alpha](Reporter& report) {
        return RunStamp(options, report, *files, *outFile, *alpha);
      });
  line.AddFiles(command, "FILES", *files, "IN.tga OUT.png (- is standard input or output)",
                "the file to read");
  command
      ->add_option("--output-file", *outFile,
                   "the PNG to write, also over a picture there "
                   "already (with -y); the one name is then IN.tga")
      ->option_text("FILE");
  line.AddChoice<AlphaMode>(
      command, "--alpha",
      {{"auto", AlphaMode::Auto}, {"keep", AlphaMode::Keep}, {"drop", AlphaMode::Drop}},
      "the stamp's fourth channel, as open takes a picture's: auto (alpha, unless the file says "
      "it holds none or it is all zero), keep or drop",
      [alpha](AlphaMode mode) { *alpha = mode; });
  line.AddNumber(command, "--png-level", options.pngLevel, 0, 9, "0 to 9",
                 "compression of the PNG written: 0 (none) to 9 (smallest)")
      ->option_text("0-9");
  auto* replace = line.AddFlag(command, "-y,--replace", "replace an output file that exists",
                               [&options] { options.existing = Existing::Replace; });
  auto* keep = line.AddFlag(command, "-n,--no-replace",
                            "never replace an output file that exists: keep it and say so",
                            [&options] { options.existing = Existing::Keep; });
  replace->excludes(keep);
}

void AddCheckCommand(CommandLine& line) {
  auto files = std::make_shared<std::vector<std::string>>();
  auto json = std::make_shared<bool>(false);
  auto strict = std::make_shared<bool>(false);
  auto ignore = std::make_shared<std::vector<std::string>>();
  const Options& options = line.options();
  CLI::App* command = line.AddCommand(
      {"check",
       "check the structure of TGA files: one line per problem, exit 1 if an error is found",
       "targa check [OPTIONS] FILE...",
       "  targa check photo.tga\n  targa check --json *.tga\n"
       "  targa check --strict --ignore attribute-bits *.tga\n",
       FileKinds::Tga},
      [&options, files, json, strict, ignore](Reporter& report) {
        return RunCheck(options, report, *files, *json, *strict, *ignore);
      });
  command->footer(command->get_footer() + "\n" + ProblemIdList());
  line.AddFiles(command, "FILE", *files, "the TGA files (- is standard input)",
                "the files to check");
  line.AddFlag(command, "--json", *json, "print JSON");
  line.AddFlag(command, "--strict", *strict, "warnings fail the check too");
  command
      ->add_option("--ignore", *ignore,
                   "leave out the problems of this kind (its identifier, as printed in [...]); "
                   "may be given again, or as a list with commas")
      ->allow_extra_args(false)
      ->delimiter(',')
      ->option_text("ID");
}

}  // namespace

void AddCommands(CommandLine& line) {
  AddModuleCommand(line);
  AddConversionCommands(line);
  AddAboutCommand(line);
  AddInfoCommand(line);
  AddCheckCommand(line);
  AddStampCommand(line);
}

}  // namespace tgacli
