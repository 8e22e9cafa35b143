// What an installed targa brings beside itself: the manual page, which must
// name every command and option the program's own tables have, and the bash
// completion, which the program writes from those tables (and the module's
// extensions, and check's identifiers), run in bash as a person's Tab runs it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "cli/Arguments.h"
#include "cli/CommandTable.h"
#include "inspect/StructureCheck.h"
#include "support/CliPictures.h"
#include "support/CliRun.h"

namespace {

using namespace tgatest;
namespace fs = std::filesystem;

// The names an option is given by: "-o", "--output-dir".
std::vector<std::string> NamesOf(const CLI::Option* option) {
  std::vector<std::string> names;
  for (const std::string& s : option->get_snames()) names.push_back("-" + s);
  for (const std::string& l : option->get_lnames()) names.push_back("--" + l);
  return names;
}

// Every command of the program, and every option's names (its own and the
// program's), from the tables the program parses with.
struct Tables {
  tgacli::CommandLine line;
  std::vector<std::string> commands;
  std::map<std::string, std::vector<std::string>> options;  // by command ("" the program's)
  Tables() {
    tgacli::AddCommands(line);
    for (const CLI::Option* o : line.app().get_options())
      for (const std::string& n : NamesOf(o)) options[""].push_back(n);
    for (const CLI::App* c : line.app().get_subcommands({})) {
      commands.push_back(c->get_name());
      for (const CLI::Option* o : c->get_options())
        for (const std::string& n : NamesOf(o)) options[c->get_name()].push_back(n);
    }
  }
};

// The manual page's text, its escapes for a minus and for fonts undone.
std::string ManPageText() {
  const Bytes b = ReadFileBytes(std::string(TARGA_SOURCE_DIR) + "/docs/targa.1");
  const std::string roff(b.begin(), b.end());
  std::string text;
  for (size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] == '\\' && i + 1 < roff.size() && roff[i + 1] == '-') {
      text += '-';
      ++i;
    } else if (roff[i] == '\\' && i + 2 < roff.size() && roff[i + 1] == 'f') {
      i += 2;  // \fB, \fI, \fR, \fP
    } else {
      text += roff[i];
    }
  }
  return text;
}

bool OptionChar(char c) { return c == '-' || (c >= 'a' && c <= 'z'); }

// Whether `page` holds `name` as a whole word: "-r" is not "-rle".
bool NamesWord(const std::string& page, const std::string& name) {
  for (size_t at = page.find(name); at != std::string::npos; at = page.find(name, at + 1)) {
    const bool before = at == 0 || !OptionChar(page[at - 1]);
    const size_t end = at + name.size();
    if (before && (end == page.size() || !OptionChar(page[end]))) return true;
  }
  return false;
}

TEST(CliManPage, NamesEveryCommandAndOptionTheProgramHas) {
  const Tables tables;
  const std::string page = ManPageText();
  ASSERT_GT(tables.commands.size(), 5u);
  for (const std::string& command : tables.commands)
    EXPECT_NE(page.find("\n.B " + command + "\n"), std::string::npos) << command;
  std::set<std::string> all;
  for (const auto& [command, names] : tables.options)
    for (const std::string& name : names) {
      all.insert(name);
      EXPECT_TRUE(NamesWord(page, name)) << command << " " << name;
    }
  // And it names no option the program lacks.
  for (size_t at = page.find("--"); at != std::string::npos; at = page.find("--", at + 2)) {
    if (at > 0 && std::string(" [(").find(page[at - 1]) == std::string::npos &&
        page[at - 1] != '\n')
      continue;
    size_t end = at + 2;
    while (end < page.size() && OptionChar(page[end])) ++end;
    const std::string option = page.substr(at, end - at);
    if (option.size() > 2 && option[2] != '-') {
      EXPECT_EQ(all.count(option), 1u) << option << " is no option of the program";
    }
  }
}

// ---- the bash completion ----------------------------------------------------------------

// What the completion offers for `words` (the last one is being completed),
// in `folder`: COMPREPLY, one a line, sorted.
std::vector<std::string> Completed(const std::string& script, const std::string& folder,
                                   const std::vector<std::string>& words) {
  std::string array;
  for (const std::string& w : words) array += " '" + w + "'";
  const std::string program = ". " + script + "; COMP_WORDS=(" + array +
                              "); COMP_CWORD=" + std::to_string(words.size() - 1) +
                              "; _targa; printf '%s\\n' \"${COMPREPLY[@]}\"";
  TempDir dir;
  const std::string file = dir.File("run.sh");
  WriteFileBytes(file, Bytes(program.begin(), program.end()));
  FILE* pipe = popen(("cd '" + folder + "' && bash --norc '" + file + "'").c_str(), "r");
  std::vector<std::string> lines;
  if (pipe == nullptr) return lines;
  char buffer[4096];
  std::string all;
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) all.append(buffer, n);
  pclose(pipe);
  std::istringstream in(all);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// The program writes the completion; the build's file is what it writes.
struct Completion {
  TempDir dir;
  std::string script = dir.File("targa.bash");
  Completion() {
    const CliResult r = RunCli({"--bash-completion"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    WriteFileBytes(script, Bytes(r.out.begin(), r.out.end()));
    EXPECT_EQ(ReadFileBytes(TARGA_COMPLETION_FILE), ReadFileBytes(script))
        << "the build's completion file is the program's";
  }
};

TEST(CliCompletion, OffersEveryCommandAndOptionFromTheProgramsTables) {
  const Completion c;
  const Tables tables;
  const std::string here = c.dir.path();
  EXPECT_EQ(Completed(c.script, here, {"targa", ""}), Sorted(tables.commands));
  EXPECT_EQ(Completed(c.script, here, {"targa", "--no-progress", "co"}),
            (std::vector<std::string>{"convert"}));
  std::vector<std::string> global = tables.options.at("");
  global.erase(std::remove(global.begin(), global.end(), "--bash-completion"), global.end());
  EXPECT_EQ(Completed(c.script, here, {"targa", "-"}), Sorted(global));
  for (const std::string& command : tables.commands) {
    SCOPED_TRACE(command);
    std::vector<std::string> all = tables.options.at(command);
    all.insert(all.end(), global.begin(), global.end());
    EXPECT_EQ(Completed(c.script, here, {"targa", command, "-"}), Sorted(all));
    EXPECT_EQ(Completed(c.script, here, {"targa", "-q", command, "--"}).size(),
              Completed(c.script, here, {"targa", command, "--"}).size());
  }
}

TEST(CliCompletion, OffersTheValuesTheOptionsTake) {
  const Completion c;
  const std::string here = c.dir.path();
  using V = std::vector<std::string>;
  EXPECT_EQ(Completed(c.script, here, {"targa", "convert", "--to", ""}), (V{"png", "tga"}));
  EXPECT_EQ(Completed(c.script, here, {"targa", "open", "--to", ""}), (V{"png"}));
  EXPECT_EQ(Completed(c.script, here, {"targa", "save", "--alpha", "d"}), (V{"drop"}));
  EXPECT_EQ(Completed(c.script, here, {"targa", "convert", "--depth", ""}), (V{"16", "24", "32"}));
  EXPECT_EQ(Completed(c.script, here, {"targa", "open", "--png-level", "9"}), (V{"9"}));
  EXPECT_EQ(Completed(c.script, here, {"targa", "open", "-j", ""}), V{}) << "a number";
  // check's identifiers, from its table: every one, and one after a comma.
  EXPECT_EQ(Completed(c.script, here, {"targa", "check", "--ignore", ""}),
            Sorted(tgacli::ProblemIds()));
  EXPECT_EQ(Completed(c.script, here, {"targa", "check", "--ignore", "attribute-bit"}),
            (V{"attribute-bits"}));
  EXPECT_EQ(Completed(c.script, here, {"targa", "check", "--ignore", "gamma,attributes-t"}),
            (V{"gamma,attributes-type", "gamma,attributes-type-bits"}));
  EXPECT_EQ(Completed(c.script, here, {"targa", "check", "--ignore", "=", "trunc"}),
            (V{"truncated"}));
}

TEST(CliCompletion, OffersTheFilesEachCommandReadsAndFolders) {
  const Completion c;
  TempDir files;
  for (const char* name : {"a.tga", "B.TGA", "c.Vst", "d.png", "e.PNG", "f.txt", "noext"})
    WriteFileBytes(files.File(name), Bytes{1});
  fs::create_directory(files.File("sub"));
  using V = std::vector<std::string>;
  const std::string at = files.path();
  EXPECT_EQ(Completed(c.script, at, {"targa", "open", ""}), (V{"B.TGA", "a.tga", "c.Vst", "sub"}));
  EXPECT_EQ(Completed(c.script, at, {"targa", "info", "-v", ""}),
            (V{"B.TGA", "a.tga", "c.Vst", "sub"}));
  EXPECT_EQ(Completed(c.script, at, {"targa", "save", ""}), (V{"d.png", "e.PNG", "sub"}));
  EXPECT_EQ(Completed(c.script, at, {"targa", "convert", "a.tga", ""}),
            (V{"B.TGA", "a.tga", "c.Vst", "d.png", "e.PNG", "sub"}));
  EXPECT_EQ(Completed(c.script, at, {"targa", "open", "-o", ""}), (V{"sub"}));
  EXPECT_EQ(Completed(c.script, at, {"targa", "--module", "n"}), (V{"noext"}));
  EXPECT_EQ(Completed(c.script, at, {"targa", "about", ""}), V{});
}

}  // namespace
