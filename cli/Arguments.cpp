#include "cli/Arguments.h"

#include <algorithm>
#include <map>
#include <vector>

#include "cli/ModuleAccess.h"
#include "cli/Reporter.h"
#include "cli/files/Paths.h"
#include "host/Module.h"
#include "inspect/TextFields.h"

#ifndef TARGA_VERSION
#define TARGA_VERSION "0"
#endif

namespace tgacli {

namespace {

// The usage line of each command, as a person writes it.
std::map<const CLI::App*, std::string>& Usages() {
  static std::map<const CLI::App*, std::string> usages;
  return usages;
}

// Help as a person reads it: an option's value is named (PATH, N), flags show
// nothing more, and no parser vocabulary (types, defaults, REQUIRED, Excludes)
// appears.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() {
    column_width(28);
    label("Subcommands", "Commands");
    label("SUBCOMMAND", "COMMAND");
    label("Positionals", "Arguments");
  }
  std::string make_option_opts(const CLI::Option* option) const override {
    const std::string& text = option->get_option_text();
    return text.empty() ? std::string() : " " + text;
  }
  std::string make_usage(const CLI::App* app, std::string name) const override {
    const auto found = Usages().find(app);
    if (found == Usages().end()) return CLI::Formatter::make_usage(app, name);
    return "Usage: " + found->second + "\n";
  }
};

// A validator that names what it wants and what it got.
CLI::Validator Wants(const std::function<bool(const std::string&)>& good, const std::string& want) {
  return CLI::Validator(
      [good, want](std::string& value) -> std::string {
        return good(value) ? std::string() : "must be " + want + ", not '" + value + "'";
      },
      "", "");
}

bool IsNumberIn(const std::string& s, long low, long high) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  const long v = std::stol(s);
  return v >= low && v <= high;
}

std::string VersionText(const Options& options) {
  std::string text = std::string("targa ") + TARGA_VERSION + "\n" + PngLibraryVersions() + "\n";
  std::string error;
  const std::string path = ModulePath(options);
  auto module = tgahost::Module::Load(path, &error);
  if (!module) return text + "module: " + Printable(path) + ": " + Printable(error);
  const auto& d = module->declaration();
  return text + "module: " + d.name + " " + std::to_string(d.version >> 16) + "." +
         std::to_string(d.version & 0xFFFF) + " (" + Printable(path) + ")";
}

std::string CommandNames(const CLI::App& app) {
  std::string names;
  for (const CLI::App* c : app.get_subcommands({}))
    names += (names.empty() ? "" : ", ") + c->get_name();
  return names;
}

// The edits (insertions, deletions, changes, swaps of neighbours) from `a` to `b`.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The one of `names` that `word` is a slip of: the nearest, within a quarter
// of its length (one edit at least, two at most); "" when none is that near.
std::string Nearest(const std::string& word, const std::vector<std::string>& names) {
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

// The long options `command` and the commands above it take, without dashes.
std::vector<std::string> LongNames(const CLI::App* command) {
  std::vector<std::string> names;
  for (const CLI::App* app = command; app != nullptr; app = app->get_parent())
    for (const CLI::Option* option : app->get_options())
      for (const std::string& name : option->get_lnames()) names.push_back(name);
  return names;
}

// "; did you mean --depth?" for the first argument that looks like an option
// `command` does not take but nearly is one of its own.
std::string Suggestion(const CLI::App* command, int argc, char** argv) {
  const std::vector<std::string> names = LongNames(command);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") break;
    if (a.size() < 2 || a[0] != '-') continue;
    a = a.substr(0, a.find('='));
    const std::string bare = a.substr(a.find_first_not_of('-'));
    if (std::find(names.begin(), names.end(), bare) != names.end()) {
      if (a.rfind("--", 0) != 0) return "; did you mean --" + bare + "?";  // one dash
      continue;
    }
    if (a.rfind("--", 0) != 0) continue;  // short options are too short to guess at
    const std::string near = Nearest(bare, names);
    if (!near.empty()) return "; did you mean --" + near + "?";
  }
  return "";
}

}  // namespace

void AddGlobalOptions(CLI::App& app, Options& options) {
  app.name("targa");
  app.formatter(std::make_shared<HelpFormatter>());
  // Arguments starting with a slash are paths, on Windows too.
  app.allow_windows_style_options(false);
  // The options below are taken after the command's name too.
  app.fallthrough();
  app.require_subcommand(1);
  app.set_help_flag("-h,--help", "show this help (targa COMMAND --help: the command's)");
  app.add_option("--module", options.modulePath,
                 "the module to load (default: $TARGA_MODULE, else the one beside targa)")
      ->option_text("PATH");
  app.add_flag_function(
      "--no-progress", [&options](int64_t) { options.progress = false; }, "no progress bar");
  auto* quiet = app.add_flag_function(
      "-q,--quiet", [&options](int64_t) { options.quiet = true; },
      "print only errors: no progress bar, no report of what was written, no notes");
  auto* verbose = app.add_flag_function(
      "-v,--verbose", [&options](int64_t) { options.verbose = true; },
      "say more: what was written, for every file of a batch");
  quiet->excludes(verbose);
  app.set_version_flag(
      "--version", [&options] { return VersionText(options); }, "print the versions and exit");
}

CLI::App* AddCommand(CLI::App& app, const std::string& name, const std::string& description,
                     const std::string& usage, const std::string& examples) {
  CLI::App* command = app.add_subcommand(name, description);
  if (!usage.empty()) Usages()[command] = usage;
  if (!examples.empty()) command->footer("Examples:\n" + examples);
  return command;
}

void AddConversionOptions(CLI::App* command, ConvertRequest& request, Options& options) {
  const Job job = request.job;
  command
      ->add_option("FILES", request.files,
                   "IN OUT: one file (- is standard input or output); or the inputs of a batch "
                   "(one name, three or more, or -o DIR), each written to a file named by its "
                   "stem")
      ->required();
  command
      ->add_option("-o,--output-dir", request.outDir,
                   "a batch: the folder to write to (made if missing; default: beside each input)")
      ->option_text("DIR");
  command
      ->add_option("--to", request.to,
                   job == Job::Convert ? "the format written: OUT's (a device, FIFO or - too), or "
                                         "every output's in a batch"
                   : job == Job::Open  ? "png (open writes PNG files)"
                                       : "tga (save writes TGA files)")
      ->check(Wants([](const std::string& v) { return v == "png" || v == "tga"; }, "png or tga"))
      ->option_text(job == Job::Convert ? "png|tga"
                    : job == Job::Open  ? "png"
                                        : "tga");
  auto* replace = command->add_flag_function(
      "-y,--replace", [&options](int64_t) { options.existing = Existing::Replace; },
      "replace an output file that exists (without -y or -n, a person at the terminal is asked)");
  auto* keep = command->add_flag_function(
      "-n,--no-replace", [&options](int64_t) { options.existing = Existing::Keep; },
      "never replace an output file that exists: keep it and say so");
  replace->excludes(keep);
  command
      ->add_option("-j,--jobs", request.threads,
                   "the worker threads of a batch, or the threads that write one PNG (1: on "
                   "one thread, through libpng; default: one for each CPU the process may use)")
      ->check(Wants([](const std::string& v) { return IsNumberIn(v, 1, 4096); },
                    "a number of threads, 1 or more"))
      ->each([&options](const std::string& v) { options.pngThreads = std::stoi(v); })
      ->option_text("N");
  if (job != Job::Save) {
    command
        ->add_option_function<std::string>(
            "--alpha",
            [&request](const std::string& v) {
              const std::string m = Lower(v);
              request.alpha = m == "keep"   ? AlphaMode::Keep
                              : m == "drop" ? AlphaMode::Drop
                                            : AlphaMode::Auto;
            },
            "the fourth channel: auto (for PNG output: alpha, unless the file says it holds "
            "none or it is all zero; TGA output keeps the source's depth), keep or drop (TGA "
            "output: 24 bits)")
        ->check(Wants(
            [](const std::string& v) {
              const std::string m = Lower(v);
              return m == "auto" || m == "keep" || m == "drop";
            },
            "auto, keep or drop"))
        ->option_text("auto|keep|drop");
    command
        ->add_option_function<int>(
            "--png-level",
            [&options, &request](int level) {
              options.pngLevel = level;
              request.pngLevelGiven = true;
            },
            "zlib compression of the PNG written: 0 (none, fastest) to 9 (smallest); default " +
                std::to_string(kDefaultPngLevel))
        ->check(Wants([](const std::string& v) { return IsNumberIn(v, 0, 9); }, "0 to 9"))
        ->option_text("0-9");
  }
  if (job != Job::Open) {
    SaveOptions& save = request.save;
    command
        ->add_option("--depth", save.depth,
                     "bits per pixel of an RGB picture: 16, 24 or 32 (default: the picture's "
                     "own; TGA to TGA: the source's)")
        ->check(Wants([](const std::string& v) { return v == "16" || v == "24" || v == "32"; },
                      "16, 24 or 32"))
        ->option_text("16|24|32");
    auto* rle = command->add_flag_function(
        "--rle", [&save](int64_t) { save.compress = 1; },
        "run-length encode the image data (types 9, 10 and 11)");
    auto* raw = command->add_flag_function(
        "--no-rle", [&save](int64_t) { save.compress = 0; }, "store the image data raw");
    rle->excludes(raw);
    command->add_flag("--dialog", save.dialog,
                      "choose the options in the module's dialog, preset from the flags");
  }
}

int ParseAndRun(CLI::App& app, Reporter& report, int argc, char** argv, const int& exitCode) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    const auto parsed = app.get_subcommands();
    if (parsed.empty()) {
      // No command was recognised: name the option or the word that is not one.
      std::string word;
      std::string option;
      for (int i = 1; i < argc && word.empty() && option.empty(); ++i) {
        const std::string a = argv[i];
        if (a == "--module") {
          ++i;
        } else if (!a.empty() && a[0] != '-') {
          word = a;
        } else if (a.size() > 1 && a != "--" &&
                   app.get_option_no_throw(a.substr(0, a.find('='))) == nullptr) {
          option = a.substr(0, a.find('='));
        }
      }
      if (!option.empty()) {
        const std::string near = Suggestion(&app, argc, argv);
        report.Error("does not take " + option + " before a command" +
                     (near.empty() ? "; the commands are " + CommandNames(app) : near));
      } else if (word.empty()) {
        report.Error((std::string(e.what()).find("subcommand") != std::string::npos
                          ? std::string("give a command")
                          : e.what() + Suggestion(&app, argc, argv)) +
                     "; the commands are " + CommandNames(app));
      } else {
        std::vector<std::string> commands;
        for (const CLI::App* c : app.get_subcommands({})) commands.push_back(c->get_name());
        const std::string near = Nearest(word, commands);
        report.Error("'" + word + "' is not a command" +
                     (near.empty() ? "" : " (did you mean " + near + "?)") + "; the commands are " +
                     CommandNames(app));
      }
      report.Print("Run 'targa --help' for more.\n", Stream::Err);
      return kExitUsage;
    }
    std::string what = e.what();
    const std::string extras = "The following argument";
    if (what.rfind(extras, 0) == 0) what = "does not take" + what.substr(what.find(':') + 1);
    const std::string command = parsed.back()->get_name();
    report.Say(Message(Level::Error, what + Suggestion(parsed.back(), argc, argv)).Of(command));
    report.Print("Run 'targa " + command + " --help' for its usage and examples.\n", Stream::Err);
    return kExitUsage;
  }
  return exitCode;
}

}  // namespace tgacli
