#include "cli/Completion.h"

#include <algorithm>
#include <cctype>

#include "cli/Arguments.h"
#include "cli/files/Paths.h"
#include "inspect/StructureCheck.h"

namespace tgacli {

namespace {

std::string Joined(const std::vector<std::string>& words, const char* between = " ") {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : between) + w;
  return s;
}

// The names an option is given by: "-o", "--output-dir".
std::vector<std::string> NamesOf(const CLI::Option* option) {
  std::vector<std::string> names;
  for (const std::string& s : option->get_snames()) names.push_back("-" + s);
  for (const std::string& l : option->get_lnames()) names.push_back("--" + l);
  return names;
}

// The options a person may type: every named one, but those the help hides.
std::vector<const CLI::Option*> Typed(const CLI::App& app) {
  std::vector<const CLI::Option*> typed;
  for (const CLI::Option* option : app.get_options())
    if (!option->get_positional() && !option->get_group().empty()) typed.push_back(option);
  return typed;
}

bool TakesValue(const CLI::Option* option) { return option->get_items_expected_max() > 0; }

// "N", "DIR": a name for the value, not the value.
bool IsPlaceholder(const std::string& text) {
  for (const char c : text)
    if (!std::isupper(static_cast<unsigned char>(c))) return false;
  return !text.empty();
}

// What the shell offers for an option's value, from what its help names:
// choices ("png|tga", "16|24|32"), a range of digits ("0-9"), folders
// ("DIR"), files ("PATH", "FILE"), problem identifiers ("ID"); nothing for a
// number ("N").
std::string ValueCompletion(const CLI::Option* option) {
  const std::string& text = option->get_option_text();
  const std::string reply = "COMPREPLY=($(compgen ";
  if (text == "DIR") return "compopt -o filenames 2>/dev/null; " + reply + "-d -- \"$cur\"))";
  if (text == "PATH" || text == "FILE")
    return "compopt -o filenames 2>/dev/null; " + reply + "-f -- \"$cur\"))";
  if (text == "ID")
    return "local prefix=; [[ $cur == *,* ]] && prefix=${cur%,*},; " + reply +
           "-P \"$prefix\" -W \"" + Joined(ProblemIds()) + "\" -- \"${cur##*,}\"))";
  if (text.size() == 3 && std::isdigit(static_cast<unsigned char>(text[0])) && text[1] == '-' &&
      std::isdigit(static_cast<unsigned char>(text[2]))) {
    std::vector<std::string> digits;
    for (char c = text[0]; c <= text[2]; ++c) digits.push_back(std::string(1, c));
    return reply + "-W \"" + Joined(digits) + "\" -- \"$cur\"))";
  }
  if (text.empty() || IsPlaceholder(text)) return ":";
  std::string words = text;
  for (char& c : words)
    if (c == '|') c = ' ';
  return reply + "-W \"" + words + "\" -- \"$cur\"))";
}

// A case statement on the word before the cursor that completes the values
// of `app`'s options ("" when none takes one).
std::string ValueCase(const CLI::App& app, const std::string& indent) {
  std::string arms;
  for (const CLI::Option* option : Typed(app))
    if (TakesValue(option))
      arms += indent + "  " + Joined(NamesOf(option), "|") + ") " + ValueCompletion(option) +
              "; return ;;\n";
  return arms.empty() ? "" : indent + "case $prev in\n" + arms + indent + "esac\n";
}

// The options of `app` and, after them, those of `above` it does not name too.
std::vector<std::string> OptionWords(const CLI::App& app, const CLI::App* above = nullptr) {
  std::vector<std::string> words;
  for (const CLI::Option* option : Typed(app))
    for (const std::string& name : NamesOf(option)) words.push_back(name);
  if (above != nullptr)
    for (const std::string& name : OptionWords(*above))
      if (std::find(words.begin(), words.end(), name) == words.end()) words.push_back(name);
  return words;
}

std::string Extensions(FileKinds kinds, const std::vector<std::string>& tga) {
  std::vector<std::string> lower;
  if (kinds == FileKinds::Tga || kinds == FileKinds::Either)
    for (const std::string& e : tga) lower.push_back(Lower(e));
  if (kinds == FileKinds::Png || kinds == FileKinds::Either) lower.push_back("png");
  return Joined(lower);
}

}  // namespace

std::string BashCompletion(const CommandLine& line, const std::vector<std::string>& tgaExtensions) {
  const CLI::App& app = line.app();
  std::vector<std::string> commands;
  std::string perCommand;
  for (const CLI::App* command : app.get_subcommands({})) {
    commands.push_back(command->get_name());
    perCommand += "    " + command->get_name() + ")\n" + ValueCase(*command, "      ") +
                  "      options=\"" + Joined(OptionWords(*command, &app)) + "\"\n      files=\"" +
                  Extensions(line.FilesOf(command), tgaExtensions) + "\" ;;\n";
  }
  // Global options that take a value are skipped, with it, on the way to
  // the command's name.
  std::vector<std::string> globalValued;
  for (const CLI::Option* option : Typed(app))
    if (TakesValue(option))
      for (const std::string& name : NamesOf(option)) globalValued.push_back(name);
  std::string s =
      "# bash completion for targa, written by `targa --bash-completion` from the\n"
      "# program's own tables (its commands, options and values, check's problem\n"
      "# identifiers and the module's extensions).\n"
      "\n"
      "# Adds the names that begin with $cur: folders, and files whose extension,\n"
      "# in any case, is one of $1.\n"
      "_targa_files() {\n"
      "  local IFS=$'\\n' name ext\n"
      "  compopt -o filenames 2>/dev/null\n"
      "  for name in $(compgen -f -- \"$cur\"); do\n"
      "    ext=${name##*.}\n"
      "    if [[ -d $name ]] || { [[ $name == *.* ]] && [[ \" $1 \" == *\" ${ext,,} \"* ]]; }; "
      "then\n"
      "      COMPREPLY+=(\"$name\")\n"
      "    fi\n"
      "  done\n"
      "}\n"
      "\n"
      "_targa() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev= command= files= i\n"
      "  local options=\"" +
      Joined(OptionWords(app)) +
      "\"\n"
      "  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  # --option=value: bash splits at the '='.\n"
      "  if [[ $cur == = ]]; then\n"
      "    cur=\n"
      "  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then\n"
      "    prev=${COMP_WORDS[COMP_CWORD-2]}\n"
      "  fi\n"
      "  COMPREPLY=()\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    case ${COMP_WORDS[i]} in\n";
  if (!globalValued.empty()) s += "      " + Joined(globalValued, "|") + ") ((i++)) ;;\n";
  s += "      " + Joined(commands, "|") +
       ") command=${COMP_WORDS[i]}; break ;;\n"
       "    esac\n"
       "  done\n" +
       ValueCase(app, "  ") + "  case $command in\n" + perCommand +
       "  esac\n"
       "  if [[ $cur == -* ]]; then\n"
       "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
       "  elif [[ -z $command ]]; then\n"
       "    COMPREPLY=($(compgen -W \"" +
       Joined(commands) +
       "\" -- \"$cur\"))\n"
       "  elif [[ -n $files ]]; then\n"
       "    _targa_files \"$files\"\n"
       "  fi\n"
       "}\n"
       "complete -F _targa targa\n";
  return s;
}

}  // namespace tgacli
