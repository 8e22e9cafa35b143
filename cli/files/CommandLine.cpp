#include "cli/files/CommandLine.h"

#include <algorithm>
#if defined(_WIN32)
#include <windows.h>

#include "host/SystemNames.h"
#endif

#include "host/WideText.h"

namespace tgacli {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool IsWildcard(char16_t c) { return c == u'*' || c == u'?'; }

// Where the last part of a name starts: after its last \ or /, or after a
// drive's colon ("C:*.tga").
size_t LastPartStart(std::u16string_view text) {
  const size_t slash = text.find_last_of(u"\\/");
  size_t start = slash == std::u16string_view::npos ? 0 : slash + 1;
  if (start == 0 && text.size() >= 2 && text[1] == u':') start = 2;
  return start;
}

// A pattern: a wildcard outside quotes in the last part, none in the folder.
bool IsPattern(const CommandWord& word) {
  const size_t start = LastPartStart(word.text);
  const auto folder = std::u16string_view(word.text).substr(0, start);
  if (std::any_of(folder.begin(), folder.end(), IsWildcard)) return false;
  for (size_t i = start; i < word.text.size(); ++i)
    if (IsWildcard(word.text[i]) && !word.quoted[i]) return true;
  return false;
}

// One character of `s` at `i`: two units for a surrogate pair.
size_t CharacterLength(std::u16string_view s, size_t i) {
  return i + 1 < s.size() && tgahost::IsLeadSurrogate(s[i]) && tgahost::IsTrailSurrogate(s[i + 1])
             ? 2
             : 1;
}

}  // namespace

std::vector<CommandWord> SplitCommandLine(std::u16string_view line) {
  std::vector<CommandWord> words;
  size_t p = 0;
  auto at = [&](size_t i) { return i < line.size() ? line[i] : u'\0'; };
  // The program: quotes open and close, nothing else is special.
  {
    CommandWord program;
    bool inQuote = false;
    for (; p < line.size() && (inQuote || !IsBlank(line[p])); ++p) {
      if (line[p] == u'"') {
        inQuote = !inQuote;
        continue;
      }
      program.text += line[p];
      program.quoted.push_back(inQuote);
    }
    words.push_back(std::move(program));
  }
  for (;;) {
    while (IsBlank(at(p))) ++p;
    if (p >= line.size()) break;
    CommandWord word;
    bool inQuote = false;
    auto add = [&](char16_t c) {
      word.text += c;
      word.quoted.push_back(inQuote);
    };
    for (;;) {
      bool copy = true;
      size_t slashes = 0;
      while (at(p) == u'\\') ++p, ++slashes;
      if (at(p) == u'"') {
        if (slashes % 2 == 0) {
          if (inQuote && at(p + 1) == u'"') {
            ++p;  // "" inside quotes: a literal quote
          } else {
            copy = false;
            inQuote = !inQuote;
          }
        }
        slashes /= 2;
      }
      for (; slashes > 0; --slashes) add(u'\\');
      if (p >= line.size() || (!inQuote && IsBlank(line[p]))) break;
      if (copy) add(line[p]);
      ++p;
    }
    words.push_back(std::move(word));
  }
  return words;
}

bool WildcardMatches(std::u16string_view pattern, std::u16string_view name) {
  if (pattern == u"*.*") return true;  // every name, as Windows has always read it
  // The classic walk: on a mismatch, the last `*` takes one character more.
  size_t p = 0, n = 0;
  size_t starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == u'?') {
      ++p;
      n += CharacterLength(name, n);
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p, ++n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      starN += CharacterLength(name, starN);
      n = starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

std::vector<std::u16string> ExpandWildcards(const std::vector<CommandWord>& words,
                                            const ListFolder& list, const FoldCase& fold) {
  std::vector<std::u16string> out;
  for (size_t w = 1; w < words.size(); ++w) {
    const CommandWord& word = words[w];
    if (!IsPattern(word)) {
      out.push_back(word.text);
      continue;
    }
    const size_t start = LastPartStart(word.text);
    const std::u16string folder = word.text.substr(0, start);
    const std::u16string pattern = fold(std::u16string_view(word.text).substr(start));
    std::vector<FolderEntry> entries;
    struct Match {
      std::u16string folded, name;
    };
    std::vector<Match> matches;
    if (list(folder, &entries))
      for (FolderEntry& e : entries) {
        if (e.hidden || e.name == u"." || e.name == u"..") continue;
        std::u16string folded = fold(e.name);
        if (WildcardMatches(pattern, folded)) matches.push_back({std::move(folded), e.name});
      }
    if (matches.empty()) {
      out.push_back(word.text);
      continue;
    }
    std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
      return a.folded != b.folded ? a.folded < b.folded : a.name < b.name;
    });
    for (const Match& m : matches) out.push_back(folder + m.name);
  }
  return out;
}

#if defined(_WIN32)

namespace {

std::u16string Units(const wchar_t* text, size_t n) {
  std::u16string out(n, u'\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char16_t>(text[i]);
  return out;
}

std::wstring WideOf(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

bool ListWithFindFirstFile(const std::u16string& folder, std::vector<FolderEntry>* entries) {
  std::wstring system;
  if (!tgahost::SystemName(tgahost::Narrow(WideOf(folder + u"*")), &system)) return false;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileExW(system.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    const bool hidden =
        (found.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
    entries->push_back({Units(found.cFileName, wcslen(found.cFileName)), hidden});
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return true;
}

std::u16string UpperCase(std::u16string_view text) {
  if (text.empty()) return {};
  std::wstring wide = WideOf(text);
  std::wstring upper(wide.size(), L'\0');
  const int n =
      LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()),
                   upper.data(), static_cast<int>(upper.size()));
  if (n <= 0) return std::u16string(text);
  return Units(upper.data(), static_cast<size_t>(n));
}

}  // namespace

std::vector<std::string> CommandArguments() {
  const wchar_t* line = GetCommandLineW();
  const std::vector<CommandWord> words = SplitCommandLine(Units(line, wcslen(line)));
  std::vector<std::string> arguments;
  arguments.push_back(tgahost::Narrow(WideOf(words[0].text)));
  for (const std::u16string& a : ExpandWildcards(words, ListWithFindFirstFile, UpperCase))
    arguments.push_back(tgahost::Narrow(WideOf(a)));
  return arguments;
}

#endif

}  // namespace tgacli
