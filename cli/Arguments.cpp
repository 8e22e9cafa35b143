#include "cli/Arguments.h"

#include <algorithm>
#include <vector>

#include "cli/Completion.h"
#include "cli/ModuleAccess.h"
#include "cli/Reporter.h"
#include "host/Module.h"
#include "inspect/TextFields.h"

#ifndef TARGA_VERSION
// A definition from the build must be a quoted string, since VersionText appends it to a
// std::string.
#define TARGA_VERSION "0"
#endif

namespace tgacli {

namespace {

// --bash-completion, which prints the completion before any command runs.
class CompletionRequested : public CLI::Success {
 public:
  CompletionRequested() : CLI::Success("CompletionRequested", "", CLI::ExitCodes::Success) {}
};

// Help as a person reads it: an option's value is named (PATH, N), flags show
// nothing more, and no parser vocabulary (types, defaults, REQUIRED, Excludes)
// appears.
class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(const std::map<const CLI::App*, std::string>& usages) : usages_(usages) {
    column_width(28);
    label("Subcommands", "Commands");
    label("SUBCOMMAND", "COMMAND");
    label("Positionals", "Arguments");
  }
  std::string make_option_opts(const CLI::Option* option) const override {
    const std::string& text = option->get_option_text();
    return text.empty() ? std::string() : " " + text;
  }
  // A command's help lists the options of the program too, which it takes
  // after its name as well.
  std::string make_footer(const CLI::App* app) const override {
    std::string global;
    if (const CLI::App* program = app->get_parent(); program != nullptr) {
      const CLI::Option* help = program->get_help_ptr();
      global = make_group(
          "Global options", false, program->get_options([help](const CLI::Option* option) {
            return option != help && !option->get_group().empty() && option->nonpositional();
          }));
    }
    global.erase(0, global.find_first_not_of('\n'));
    return global + (global.empty() ? "" : "\n") + CLI::Formatter::make_footer(app);
  }
  std::string make_usage(const CLI::App* app, std::string name) const override {
    const auto found = usages_.find(app);
    if (found == usages_.end()) return CLI::Formatter::make_usage(app, name);
    return "Usage: " + found->second + "\n";
  }

 private:
  const std::map<const CLI::App*, std::string>& usages_;
};

std::string VersionText(const Options& options) {
  std::string text = std::string("targa ") + TARGA_VERSION + "\n" + PngLibraryVersions() + "\n";
  std::string error;
  const std::string path = ModulePath(options);
  auto module = tgahost::Module::Load(path, &error);
  if (!module) return text + "module: " + Printable(path) + ": " + Printable(error);
  const auto& d = module->declaration();
  return text + "module: " + Printable(d.name) + " " + std::to_string(d.version >> 16) + "." +
         std::to_string(d.version & 0xFFFF) + " (" + Printable(path) + ")";
}

std::vector<std::string> CommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* c : app.get_subcommands({})) names.push_back(c->get_name());
  return names;
}

std::string Listed(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

// The edits (insertions, deletions, changes, swaps of neighbours) from `a` to `b`.
size_t Distance(const std::string& a, const std::string& b) {
  // d[i][j] is the cost of turning the first i characters of `a` into the first j of `b`. The
  // first column is all deletions and the first row all insertions, which lets every later cell
  // build on its neighbours.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two neighbours swapped count as one edit rather than two changes: "dpeth" is at distance 1
      // from "depth". The bounds on i and j come first because the test looks two characters back.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::string NearestWord(const std::string& word, const std::vector<std::string>& names) {
  std::string best;
  size_t bestDistance = 0;
  for (const std::string& name : names) {
    const size_t limit = std::min<size_t>(2, std::max<size_t>(1, name.size() / 4));
    const size_t d = Distance(word, name);
    if (d <= limit && (best.empty() || d < bestDistance)) {
      best = name;
      bestDistance = d;
    }
  }
  return best;
}

namespace {

// The long options `command` and the commands above it take, without dashes.
std::vector<std::string> LongNames(const CLI::App* command) {
  std::vector<std::string> names;
  // Starts at the command and climbs to the root, so on a tie Nearest prefers the command's own
  // option to a global one.
  for (const CLI::App* app = command; app != nullptr; app = app->get_parent())
    for (const CLI::Option* option : app->get_options())
      for (const std::string& name : option->get_lnames()) names.push_back(name);
  return names;
}

// What an option CLI11 did not know (`given`, as CLI11 left it over) is
// most likely meant to be: "; did you mean --depth?" for a long option of
// `command` given with one dash or nearly spelt; "" when none is near.
std::string Suggestion(const CLI::App* command, const std::string& given) {
  const std::string option = given.substr(0, given.find('='));
  const std::string bare = option.substr(std::min(option.find_first_not_of('-'), option.size()));
  const std::vector<std::string> names = LongNames(command);
  if (std::find(names.begin(), names.end(), bare) != names.end())
    return option.rfind("--", 0) == 0 ? "" : "; did you mean --" + bare + "?";
  // Short options are too short to guess at.
  if (option.rfind("--", 0) != 0) return "";
  const std::string near = NearestWord(bare, names);
  return near.empty() ? "" : "; did you mean --" + near + "?";
}

// The commands chosen, outermost first (the last is the one that runs).
const CLI::App* Chosen(const CLI::App& app) {
  const CLI::App* chosen = nullptr;
  for (const CLI::App* c = &app; c != nullptr;) {
    const auto subcommands = c->get_subcommands();
    c = subcommands.empty() ? nullptr : subcommands.front();
    if (c != nullptr) chosen = c;
  }
  return chosen;
}

// What CLI11 did not know. It keeps the "--" that ends the options among
// them, to say that it was there; everything after it went to the files.
std::vector<std::string> LeftOver(const CLI::App& app) {
  std::vector<std::string> left = app.remaining(true);
  left.erase(std::remove(left.begin(), left.end(), "--"), left.end());
  return left;
}

// Two options given together that exclude each other, in `command` and the
// commands above it: "--rle and --no-rle".
std::string ExcludedPair(const CLI::App* command) {
  for (const CLI::App* app = command; app != nullptr; app = app->get_parent())
    for (const CLI::Option* option : app->get_options())
      if (option->count() != 0)
        for (const CLI::Option* other : option->get_excludes())
          if (other->count() != 0) return option->get_name() + " and " + other->get_name();
  return "";
}

// The option of `command` (or of a command above it) named `name`.
const CLI::Option* OptionNamed(const CLI::App* command, const std::string& name) {
  for (const CLI::App* app = command; app != nullptr; app = app->get_parent())
    if (const CLI::Option* option = app->get_option_no_throw(name)) return option;
  return nullptr;
}

}  // namespace

CommandLine::CommandLine()
    : app_("targa: opens, saves and inspects Truevision TGA files through the Targa module") {
  app_.name("targa");
  app_.formatter(std::make_shared<HelpFormatter>(usages_));
  // Arguments starting with a slash are paths, on Windows too.
  app_.allow_windows_style_options(false);
  // The options below are taken after the command's name too, and an option
  // given twice takes its last value.
  app_.fallthrough();
  app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app_.require_subcommand(1);
  // What CLI11 does not know is left over, for the command's own words.
  app_.allow_extras();
  app_.set_help_flag("-h,--help", "show this help (targa COMMAND --help: the command's)");
  app_.add_option("--module", options_.modulePath,
                  "the module to load (default: $TARGA_MODULE, else the one beside targa, else "
                  "../lib/targa/Targa.so from it)")
      ->option_text("PATH");
  AddFlag(&app_, "--no-progress", "no progress bar", [this] { options_.progress = false; });
  auto* quiet =
      AddFlag(&app_, "-q,--quiet",
              "print only errors (check: only problems): no progress bar, no report of what was "
              "written, no notes",
              [this] { options_.quiet = true; });
  auto* verbose =
      AddFlag(&app_, "-v,--verbose",
              "say more: what was written, for every file; the module's codes and names",
              [this] { options_.verbose = true; });
  quiet->excludes(verbose);
  app_.set_version_flag(
      "--version", [this] { return VersionText(options_); }, "print the versions and exit");
  app_.footer([this] { return DeclaredExtensions(options_); });
  // For the build, which writes the completion file from it; not in the help.
  app_.add_flag_callback(
          "--bash-completion", [] { throw CompletionRequested(); },
          "print the bash completion of targa")
      ->group("");
}

FileKinds CommandLine::FilesOf(const CLI::App* command) const {
  const auto found = files_.find(command);
  return found == files_.end() ? FileKinds::None : found->second;
}

CLI::App* CommandLine::AddCommand(const CommandDescription& about,
                                  std::function<int(Reporter&)> run) {
  CLI::App* command = app_.add_subcommand(about.name, about.description);
  command->allow_extras();
  if (!about.usage.empty()) usages_[command] = about.usage;
  if (!about.examples.empty()) command->footer("Examples:\n" + about.examples);
  runs_[command] = std::move(run);
  files_[command] = about.files;
  return command;
}

std::string CommandLine::Choices(const std::vector<std::string>& names) const {
  std::string s;
  for (size_t i = 0; i < names.size(); ++i)
    s += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  return s;
}

CLI::Validator CommandLine::Checked(const std::string& option, const CLI::Validator& accept,
                                    const std::string& want) {
  return CLI::Validator(
      [refused = refused_, option, accept, want](std::string& value) -> std::string {
        std::string verdict;
        try {
          verdict = accept(value);
        } catch (const CLI::ValidationError&) {
          verdict = "refused";  // a value CLI11 could not read as the type it checks
        }
        if (verdict.empty()) return "";
        *refused = option + ": must be " + want + ", not '" + value + "'";
        return *refused;
      },
      "", "");
}

CLI::Option* CommandLine::Check(CLI::Option* option, const CLI::Validator& accept,
                                const std::string& want) {
  return option->check(Checked(option->get_name(), accept, want));
}

CLI::Option* CommandLine::AddFiles(CLI::App* command, const std::string& name,
                                   std::vector<std::string>& files, const std::string& help,
                                   const std::string& missing) {
  CLI::Option* option = command->add_option(name, files, help)->required();
  missing_[option] = missing;
  return option;
}

CLI::Option* CommandLine::AddFlag(CLI::App* command, const std::string& names,
                                  const std::string& help, std::function<void()> set) {
  CLI::Option* flag = command->add_flag_function(
      names, [set = std::move(set)](int64_t) { set(); }, help);
  // A bare flag's value is "true"; any other was written after an "=".
  const CLI::Validator bare([](std::string& value) { return value == "true" ? "" : "no"; }, "", "");
  flag->check(CLI::Validator(
      [refused = refused_, name = flag->get_name(), bare](std::string& value) -> std::string {
        if (bare(value).empty()) return "";
        *refused = name + " takes no value, not '" + value + "'";
        return *refused;
      },
      "", ""));
  return flag;
}

CLI::Option* CommandLine::AddFlag(CLI::App* command, const std::string& names, bool& value,
                                  const std::string& help) {
  return AddFlag(command, names, help, [&value] { value = true; });
}

CLI::Option* CommandLine::AddNumber(CLI::App* command, const std::string& names, int& value,
                                    int low, int high, const std::string& want,
                                    const std::string& help) {
  return Check(command->add_option(names, value, help), CLI::Range(low, high), want);
}

std::string CommandLine::LeftOverText(const CLI::App* command, const std::string& first) const {
  const std::string commands = "; the commands are " + Listed(CommandNames(app_));
  const bool option = first.size() > 1 && first[0] == '-';
  if (command != nullptr)
    return "does not take " + first + (option ? Suggestion(command, first) : "");
  if (option) {
    const std::string near = Suggestion(&app_, first);
    return "does not take " + first + " before a command" + (near.empty() ? commands : near);
  }
  const std::string near = NearestWord(first, CommandNames(app_));
  return "'" + first + "' is not a command" +
         (near.empty() ? "" : " (did you mean " + near + "?)") + commands;
}

std::string CommandLine::ErrorText(const CLI::App* command, const CLI::ParseError& error,
                                   const std::string& last) const {
  const CLI::App* within = command != nullptr ? command : &app_;
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) return *refused_;
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr)
    return ExcludedPair(within) + " exclude each other";
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    if (command == nullptr) return "give a command; the commands are " + Listed(CommandNames(app_));
    for (const CLI::Option* option : command->get_options()) {
      const auto found = missing_.find(option);
      if (found != missing_.end() && option->count() == 0) return "give " + found->second;
    }
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    // CLI11 ran out of arguments while it took a value: the option that
    // wants one is the last argument (the last of short options run
    // together, as in "-qj").
    const CLI::Option* option = OptionNamed(within, last);
    if (option == nullptr && last.size() > 2 && last[0] == '-' && last[1] != '-')
      option = OptionNamed(within, std::string("-") + last.back());
    if (option != nullptr)
      return option->get_name() + " needs a value (" + option->get_option_text() + ")";
    return "an option needs a value";
  }
  return "the arguments do not fit its usage";
}

int CommandLine::UsageError(Reporter& report, const CLI::ParseError* error,
                            const std::string& last) {
  const CLI::App* command = Chosen(app_);
  const std::vector<std::string> leftOver = LeftOver(app_);
  // What CLI11 did not know comes first: it is likelier the slip than
  // whatever it then found missing.
  const std::string text = !leftOver.empty()  ? LeftOverText(command, leftOver.front())
                           : error != nullptr ? ErrorText(command, *error, last)
                                              : "the arguments do not fit its usage";
  if (command == nullptr) {
    report.Error(text);
    report.Print("Run 'targa --help' for more.\n", Stream::Err);
  } else {
    report.Say(Message(Level::Error, text).Of(command->get_name()));
    report.Print(
        "Run 'targa " + Printable(command->get_name()) + " --help' for its usage and examples.\n",
        Stream::Err);
  }
  return kExitUsage;
}

int CommandLine::Run(int argc, char** argv, Reporter& report) {
  try {
    app_.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    report.Print(app_.help());
    return kExitOk;
  } catch (const CLI::CallForVersion& version) {
    report.Print(std::string(version.what()) + "\n");
    return kExitOk;
  } catch (const CompletionRequested&) {
    // The file names it completes are those the module declares.
    const auto module = LoadModule(options_, report);
    if (!module) return kExitRefused;
    report.Print(BashCompletion(*this, TgaInputExtensions(*module)));
    return kExitOk;
  } catch (const CLI::ParseError& error) {
    return UsageError(report, &error, argc > 1 ? argv[argc - 1] : "");
  }
  if (!LeftOver(app_).empty()) return UsageError(report, nullptr, "");
  report.SetQuiet(options_.quiet);
  return runs_.at(Chosen(app_))(report);
}

}  // namespace tgacli

namespace tgacli {

namespace {

void AddOutputOptions(CommandLine& line, CLI::App* command, ConvertRequest& request) {
  line.AddFiles(command, "FILES", request.files,
                "IN OUT: one file, where OUT is no picture there already (- is standard input or "
                "output); else the inputs of a batch (one name, three or more, two whose second "
                "is a picture, or with -o DIR or -r), each written to a file named by its stem",
                "the files to read");
  command
      ->add_option("-o,--output-dir", request.outDir,
                   "a batch: the folder to write to (made if missing; default: beside each input)")
      ->option_text("DIR");
  command
      ->add_option("--output-file", request.outFile,
                   "the output of one input, named: the way to replace a picture that is there "
                   "(with -y), which two names never do when the second is a picture")
      ->option_text("FILE");
  line.AddFlag(command, "-r,--recursive", request.recursive,
               "a batch: walk the folders named for the files it reads, in any case of the "
               "extension (hidden names left out, links to folders not followed); with -o, "
               "each output at its input's path below DIR");
  const Job job = request.job;
  line.AddChoice<Format>(command, "--to", {{"png", Format::Png}, {"tga", Format::Tga}},
                         job == Job::Convert
                             ? "the format written: OUT's (a device, FIFO or - too), or every "
                               "output's in a batch"
                         : job == Job::Open ? "png (open writes PNG files)"
                                            : "tga (save writes TGA files)",
                         [&request](Format f) { request.to = f; })
      ->option_text(job == Job::Convert ? "png|tga"
                    : job == Job::Open  ? "png"
                                        : "tga");
  Options& options = line.options();
  auto* replace =
      line.AddFlag(command, "-y,--replace",
                   "replace an output file that exists (without -y or -n, a person at the "
                   "terminal is asked)",
                   [&options] { options.existing = Existing::Replace; });
  auto* keep = line.AddFlag(command, "-n,--no-replace",
                            "never replace an output file that exists: keep it and say so",
                            [&options] { options.existing = Existing::Keep; });
  replace->excludes(keep);
  line.AddNumber(command, "-j,--jobs", options.threads, 1, kMostThreads,
                 "a number of threads from 1 to " + std::to_string(kMostThreads),
                 "the worker threads of a batch, or the threads that write one PNG (default: "
                 "one for each CPU the process may use)")
      ->option_text("N");
}

void AddAlphaOption(CommandLine& line, CLI::App* command, ConvertRequest& request) {
  line.AddChoice<AlphaMode>(
      command, "--alpha",
      {{"auto", AlphaMode::Auto}, {"keep", AlphaMode::Keep}, {"drop", AlphaMode::Drop}},
      "the fourth channel: auto (for PNG output: alpha, unless the file says it holds none or it "
      "is all zero; TGA output keeps the source's depth), keep or drop (TGA output: 24 bits)",
      [&request](AlphaMode mode) { request.alpha = mode; });
}

void AddPngOptions(CommandLine& line, CLI::App* command, ConvertRequest& request) {
  Options& options = line.options();
  line.AddNumber(command, "--png-level", options.pngLevel, 0, 9, "0 to 9",
                 "compression of the PNG written: 0 (none, fastest) to 9 (smallest); default " +
                     std::to_string(kDefaultPngLevel))
      ->each([&request](const std::string&) { request.pngLevelGiven = true; })
      ->option_text("0-9");
  line.AddFlag(command, "--png-zlib",
               "deflate the PNG's image data with zlib at every level, as targa.exe does: the "
               "same bytes on every machine (default: ISA-L for levels 1 to 3 where the command "
               "has it)",
               [&options, &request] {
                 options.pngDeflate = PngDeflate::Zlib;
                 request.pngZlibGiven = true;
               });
}

void AddTgaOptions(CommandLine& line, CLI::App* command, ConvertRequest& request) {
  SaveOptions& save = request.save;
  line.Check(command->add_option("--depth", save.depth,
                                 "bits per pixel of an RGB picture: 16, 24 or 32 (default: the "
                                 "picture's own; TGA to TGA: the source's)"),
             CLI::IsMember(std::vector<int>{16, 24, 32}), "16, 24 or 32")
      ->option_text("16|24|32");
  auto* rle =
      line.AddFlag(command, "--rle", "run-length encode the image data (types 9, 10 and 11)",
                   [&save] { save.compress = 1; });
  auto* raw =
      line.AddFlag(command, "--no-rle", "store the image data raw", [&save] { save.compress = 0; });
  rle->excludes(raw);
  line.AddFlag(command, "--dialog", save.dialog,
               "choose the options in the module's dialog, preset from the flags");
}

}  // namespace

void AddConversionOptions(CommandLine& line, CLI::App* command, ConvertRequest& request) {
  AddOutputOptions(line, command, request);
  // --alpha applies to both kinds of output (for TGA, drop saves 24 bits).
  AddAlphaOption(line, command, request);
  if (request.job != Job::Save) AddPngOptions(line, command, request);
  if (request.job != Job::Open) AddTgaOptions(line, command, request);
}

}  // namespace tgacli
