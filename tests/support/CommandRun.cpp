/*
 * Gives tests the command's result as plain values and checks JSON with a Python script instead of
 * a parser of its own. ParseJsonTexts writes each text to a numbered file, runs the script once
 * over all of them, and sorts its output lines back to the texts by number. ParseJson is the same
 * for a single text.
 */
#include "support/CommandRun.h"

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

#include "support/CliRun.h"
#include "support/TgaBuilder.h"

namespace tgatest {

namespace {

std::string Text(const std::string& path) {
  const Bytes b = ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

}  // namespace

CommandRun RunTarga(const std::vector<std::string>& args) {
  const CliResult run = RunCli(args);
  return {run.exitCode, run.out, run.err};
}

std::vector<std::map<std::string, std::string>> ParseJsonTexts(
    const std::vector<std::string>& texts, std::vector<std::string>* errors) {
  TempDir dir;
  std::string command = "python3 " + std::string(TARGA_SOURCE_DIR) + "/tests/json_probe.py";
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string path = dir.File(std::to_string(i) + ".json");
    WriteFileBytes(path, Bytes(texts[i].begin(), texts[i].end()));
    command += " " + path;
  }
  command += " >" + dir.File("out") + " 2>" + dir.File("err");
  const int status = std::system(command.c_str());
  std::vector<std::map<std::string, std::string>> leaves(texts.size());
  errors->assign(texts.size(), "");
  // Exit codes 0 and 1 both go on to the output, where errors are reported text by text. A higher
  // code or a signal gives every text the same error, with the script's stderr.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    errors->assign(texts.size(), "the parser failed: " + Text(dir.File("err")));
    return leaves;
  }
  std::istringstream lines(Text(dir.File("out")));
  std::string line;
  size_t current = 0;
  while (std::getline(lines, line)) {
    // "@@ok 3" makes text 3 the current one, and the name=value lines after it become its leaves.
    if (line.rfind("@@ok ", 0) == 0) {
      current = std::stoul(line.substr(5));
    } else if (line.rfind("@@error ", 0) == 0) {
      // In "@@error 2 bad comma" the search from offset 8 finds the space after the 2, so text 2
      // gets "bad comma".
      const size_t space = line.find(' ', 8);
      current = std::stoul(line.substr(8, space - 8));
      (*errors)[current] = line.substr(space + 1);
    } else if (const size_t eq = line.find('=');
               eq != std::string::npos && current < texts.size()) {
      // The split is at the first '=', so a value may hold more of them but a name may not.
      leaves[current][line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return leaves;
}

bool ParseJson(const std::string& json, std::map<std::string, std::string>* leaves,
               std::string* error) {
  std::vector<std::string> errors;
  *leaves = ParseJsonTexts({json}, &errors).at(0);
  *error = errors.at(0);
  // A text counts as valid when no error was recorded for it, even if it has no leaves.
  return error->empty();
}

// Nothing is escaped, so a quote or backslash in `s` must already be in JSON's escaped form.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace tgatest
