// The command line as Windows hands it over: one string (GetCommandLineW),
// split into arguments by the C run-time's rules, and wildcards expanded by
// the program itself, as Windows tools do, since cmd.exe passes them on.
//
// The rule for wildcards: an argument whose last part (after the last \ or /,
// or after a drive's colon) holds a `*` or a `?` outside double quotes is a
// pattern; `*` stands for any run of characters (none too), `?` for exactly
// one, compared without regard to case; `*.*` is every name, as Windows has
// always read it. A wildcard in a folder part makes no
// pattern. The pattern becomes the names of its folder that it matches,
// sorted by name (without regard to case, then by code unit), each after the
// folder part as typed; one that matches nothing stays as given. Matching is
// on the long names alone, so `*.tga` never matches x.tgax through its 8.3
// name. As `dir` does, hidden and system files are left out (a name given
// whole is still taken), and so are "." and "..".
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tgacli {

// One argument, and which of its units stood inside double quotes.
struct CommandWord {
  std::u16string text;
  std::vector<bool> quoted;  // one for each unit of `text`
};

// Splits a command line as the C run-time does: arguments apart at spaces and
// tabs outside double quotes; 2n backslashes before a double quote give n
// and the quote opens or closes a quoted part, 2n+1 give n and a literal
// quote; inside a quoted part "" is a literal quote; other backslashes stand
// for themselves. The first argument, the program, ends at the first space or
// tab outside quotes and takes no backslash rule.
std::vector<CommandWord> SplitCommandLine(std::u16string_view line);

// Whether `name` matches `pattern` unit for unit (both already folded to one
// case), with `*` and `?` as above; a surrogate pair is one character.
bool WildcardMatches(std::u16string_view pattern, std::u16string_view name);

// A name in a folder, as a listing gives it.
struct FolderEntry {
  std::u16string name;
  bool hidden = false;  // hidden or system
};

// What the expansion asks of the system: the entries of the folder `folder`
// (as typed: "" for the current folder, else ending in \, / or a drive's
// colon); false when it cannot be listed.
using ListFolder = std::function<bool(const std::u16string& folder, std::vector<FolderEntry>*)>;
// `text` in one case, for comparing names as the file system does.
using FoldCase = std::function<std::u16string(std::u16string_view text)>;

// The arguments after the program, each pattern replaced by its matches.
std::vector<std::u16string> ExpandWildcards(const std::vector<CommandWord>& words,
                                            const ListFolder& list, const FoldCase& fold);

#if defined(_WIN32)
// The command's arguments in UTF-8 (WTF-8 for names that are no valid
// UTF-16), the program first: GetCommandLineW split, and its patterns
// expanded over FindFirstFileExW, folded to upper case as the invariant
// locale does.
std::vector<std::string> CommandArguments();
#endif

}  // namespace tgacli
