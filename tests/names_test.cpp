// Names as Windows hands them over and takes them: UTF-16 and UTF-8 (WTF-8
// for unpaired surrogates) both ways, the command line split as the C
// run-time splits it, wildcards expanded by the command's rule, the devices'
// names, and UTF-8 cut into whole characters for the console. Pure code: the
// same tests run on Linux and, under Wine, on Windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/files/CommandLine.h"
#include "cli/files/ConsoleText.h"
#include "cli/files/Devices.h"
#include "cli/files/Paths.h"
#include "host/WideText.h"

namespace {

using tgahost::Utf16FromUtf8;
using tgahost::Utf8FromUtf16;

std::string Utf8(const std::u16string& s) { return Utf8FromUtf16(s.data(), s.size()); }

TEST(WideText, NamesInEveryScriptGoBothWaysUnchanged) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {u"café.tga", "caf\xC3\xA9.tga"},
      {u"ファイル.tga", "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.tga"},
      {u"Ελληνικά", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC"},
      {u"\U0001F600.tga", "\xF0\x9F\x98\x80.tga"},  // a pair: one four-byte character
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      // Unpaired surrogates, which NTFS allows: their three bytes (WTF-8).
      {std::u16string(u"a") + char16_t(0xD800) + u"b",
       "a\xED\xA0\x80"
       "b"},
      {std::u16string(1, char16_t(0xDC00)), "\xED\xB0\x80"},
      {std::u16string(u"x") + char16_t(0xDBFF), "x\xED\xAF\xBF"},  // a lead at the end
      // A trail before a lead is no pair: two surrogates alone.
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xED\xB0\x80\xED\xA0\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8(c.utf16), c.utf8);
    std::u16string back;
    EXPECT_TRUE(Utf16FromUtf8(c.utf8, &back)) << c.utf8;
    EXPECT_EQ(back, c.utf16) << c.utf8;
  }
}

TEST(WideText, BytesThatAreNeitherUtf8NorWtf8AreRefused) {
  for (const std::string bad :
       {"\x80", "a\xC3", "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xF0\x8F\xBF\xBF",
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xE3\x83", "\xE3\x83x", "\xFF"}) {
    std::u16string out;
    EXPECT_FALSE(Utf16FromUtf8(bad, &out)) << testing::PrintToString(bad);
  }
  // A lead surrogate's three bytes before a trail's read back as the pair.
  std::u16string pair;
  ASSERT_TRUE(Utf16FromUtf8("\xED\xA0\xBD\xED\xB8\x80", &pair));
  EXPECT_EQ(pair, u"\U0001F600");
}

std::vector<std::u16string> Texts(const std::vector<tgacli::CommandWord>& words) {
  std::vector<std::u16string> texts;
  for (const auto& w : words) texts.push_back(w.text);
  return texts;
}

TEST(CommandLine, SplitsAsTheCRunTimeDoes) {
  struct Case {
    std::u16string line;
    std::vector<std::u16string> words;
  };
  // The C run-time's own examples, and the program's name.
  const std::vector<Case> cases = {
      {uR"(t "a b c" d e)", {u"t", u"a b c", u"d", u"e"}},
      {uR"(t "ab\"c" "\\" d)", {u"t", uR"(ab"c)", uR"(\)", u"d"}},
      {uR"(t a\\\b d"e f"g h)", {u"t", uR"(a\\\b)", u"de fg", u"h"}},
      {uR"(t a\\\"b c d)", {u"t", uR"(a\"b)", u"c", u"d"}},
      {uR"(t a\\\\"b c" d e)", {u"t", uR"(a\\b c)", u"d", u"e"}},
      {uR"(t a"b"" c d)", {u"t", uR"(ab" c d)"}},
      {uR"(t "" x)", {u"t", u"", u"x"}},
      {u"t\tx  \t y  ", {u"t", u"x", u"y"}},
      {uR"("C:\Program Files\t\targa.exe" open C:\dir\)",
       {uR"(C:\Program Files\t\targa.exe)", u"open", uR"(C:\dir\)"}},
      {uR"(C:\a\"b c)", {uR"(C:\a\b c)"}},  // no backslash rule in the program's name
      {u"targa.exe", {u"targa.exe"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Texts(tgacli::SplitCommandLine(c.line)), c.words) << Utf8(c.line);
}

TEST(CommandLine, KnowsWhichCharactersStoodInQuotes) {
  const auto words = tgacli::SplitCommandLine(uR"(t "*.tga" "my dir"\*.tga a""b)");
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[1].quoted, std::vector<bool>(5, true));
  EXPECT_EQ(words[2].text, uR"(my dir\*.tga)");
  EXPECT_EQ(words[2].quoted, (std::vector<bool>{true, true, true, true, true, true, false, false,
                                                false, false, false, false}));
  EXPECT_EQ(words[3].text, u"ab");
}

TEST(Wildcards, MatchEveryCharacterOrExactlyOne) {
  struct Case {
    std::u16string pattern, name;
    bool matches;
  };
  const std::vector<Case> cases = {
      {u"*.TGA", u"X.TGA", true},
      {u"*.TGA", u"X.TGAX", false},  // never through an 8.3 name
      {u"*.TGA", u".TGA", true},
      {u"A?C", u"ABC", true},
      {u"A?C", u"AC", false},  // ? is exactly one
      {u"A?C", u"ABBC", false},
      {u"*A*B", u"XAYAB", true},
      {u"*A*B", u"XAYABC", false},
      {u"**", u"ANY", true},
      {u"*.*", u"NOEXTENSION", true},       // as Windows reads it: every name
      {u"?.TGA", u"\U0001F600.TGA", true},  // a pair is one character
      {u"??.TGA", u"\U0001F600.TGA", false},
      {u"ファ*", u"ファイル.TGA", true},
      {u"CAF?.TGA", u"CAFÉ.TGA", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tgacli::WildcardMatches(c.pattern, c.name), c.matches)
        << Utf8(c.pattern) << " " << Utf8(c.name);
}

// Upper case for the tests' names: ASCII, Latin-1 and Greek, as the file
// system folds them.
std::u16string Fold(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) ||
        (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2))
      c = static_cast<char16_t>(c - 0x20);
    else if (c == 0x3AC)
      c = 0x386;
  return out;
}

struct FakeFolders {
  std::vector<std::u16string> asked;
  tgacli::ListFolder List() {
    return [this](const std::u16string& folder, std::vector<tgacli::FolderEntry>* entries) {
      asked.push_back(folder);
      if (folder == u"missing\\") return false;
      *entries = {{u"b.tga"},        {u"A.tga"},          {u"c.TGA"},
                  {u"x.tgax"},       {u"hid.tga", true},  {u"."},
                  {u".."},           {u"ファイル.tga"},   {u"café.tga"},
                  {u"Ελληνικά.tga"}, {u"\U0001F600.tga"}, {u"a.tga"}};
      return true;
    };
  }
};

std::vector<std::u16string> Expand(const std::u16string& line, FakeFolders* folders) {
  return tgacli::ExpandWildcards(tgacli::SplitCommandLine(line), folders->List(), Fold);
}

TEST(Wildcards, ExpandToTheSortedMatchesAfterTheFolderAsTyped) {
  FakeFolders folders;
  // Sorted without regard to case, then by code unit; hidden files, "." and
  // ".." left out, x.tgax not matched.
  const std::vector<std::u16string> all = {u"A.tga",        u"a.tga",         u"b.tga",
                                           u"c.TGA",        u"café.tga",      u"Ελληνικά.tga",
                                           u"ファイル.tga", u"\U0001F600.tga"};
  std::vector<std::u16string> expected{u"open"};
  expected.insert(expected.end(), all.begin(), all.end());
  EXPECT_EQ(Expand(u"t open *.tga", &folders), expected);
  EXPECT_EQ(folders.asked, std::vector<std::u16string>{u""});
  EXPECT_EQ(Expand(uR"(t sub\C*.TGA pics/?.tga C:ελ*)", &folders),
            (std::vector<std::u16string>{uR"(sub\c.TGA)", uR"(sub\café.tga)", u"pics/A.tga",
                                         u"pics/a.tga", u"pics/b.tga", u"pics/c.TGA",
                                         u"pics/\U0001F600.tga", u"C:Ελληνικά.tga"}));
  EXPECT_EQ(folders.asked, (std::vector<std::u16string>{u"", uR"(sub\)", u"pics/", u"C:"}));
}

TEST(Wildcards, QuotedNoMatchAndFolderPatternsStayAsGiven) {
  FakeFolders folders;
  EXPECT_EQ(Expand(uR"(t "*.tga" *.png missing\*.tga d?r\*.tga hid.tga x.tgax)", &folders),
            (std::vector<std::u16string>{u"*.tga", u"*.png", uR"(missing\*.tga)", uR"(d?r\*.tga)",
                                         u"hid.tga", u"x.tgax"}));
  // Only the unquoted *.png and missing\ were looked up.
  EXPECT_EQ(folders.asked, (std::vector<std::u16string>{u"", uR"(missing\)"}));
  // A quoted folder before an unquoted wildcard is expanded.
  EXPECT_EQ(Expand(uR"(t "my dir"\?.tga)", &folders),
            (std::vector<std::u16string>{uR"(my dir\A.tga)", uR"(my dir\a.tga)", uR"(my dir\b.tga)",
                                         uR"(my dir\c.TGA)", u"my dir\\\U0001F600.tga"}));
}

TEST(Devices, TheReservedNamesByKind) {
  using tgacli::DeviceKind;
  struct Case {
    const char* name;
    DeviceKind kind;
  };
  for (const Case& c : {Case{"NUL", DeviceKind::Null}, Case{"nul", DeviceKind::Null},
                        Case{"CON", DeviceKind::Console}, Case{"CONOUT$", DeviceKind::Console},
                        Case{"AUX", DeviceKind::Serial}, Case{"COM1", DeviceKind::Serial},
                        Case{"com9", DeviceKind::Serial}, Case{"PRN", DeviceKind::Printer},
                        Case{"LPT1", DeviceKind::Printer}, Case{"COM0", DeviceKind::Other},
                        Case{"COM10", DeviceKind::Other}, Case{"pipe\\x", DeviceKind::Other},
                        Case{"PhysicalDrive0", DeviceKind::Other}})
    EXPECT_EQ(tgacli::KindOfDevice(c.name), c.kind) << c.name;
}

TEST(Paths, FoldersAsTypedJoinedWithTheSystemsSeparator) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
    const char* joined;  // the name joined to the folder again
  };
#if defined(_WIN32)
  const std::vector<Case> cases = {
      {"out\\sub2\\a.png", "out\\sub2", "a.png", "out\\sub2\\a.png"},
      {"out/sub2/a.png", "out/sub2", "a.png", "out/sub2\\a.png"},  // as typed, then a backslash
      {"C:\\windows\\temp\\o/a.png", "C:\\windows\\temp\\o", "a.png",
       "C:\\windows\\temp\\o\\a.png"},
      {"C:\\x.tga", "C:\\", "x.tga", "C:\\x.tga"},
      {"C:x.tga", "C:", "x.tga", "C:x.tga"},  // drive-relative stays so
      {"\\x.tga", "\\", "x.tga", "\\x.tga"},
      {"x.tga", ".", "x.tga", ".\\x.tga"},
  };
#else
  const std::vector<Case> cases = {
      {"out/sub2/a.png", "out/sub2", "a.png", "out/sub2/a.png"},
      {"/x.tga", "/", "x.tga", "/x.tga"},
      {"C:x.tga", ".", "C:x.tga", "./C:x.tga"},  // no drives here
      {"a\\b.tga", ".", "a\\b.tga", "./a\\b.tga"},
  };
#endif
  for (const Case& c : cases) {
    EXPECT_EQ(tgacli::Directory(c.path), c.folder) << c.path;
    EXPECT_EQ(tgacli::FileName(c.path), c.name) << c.path;
    EXPECT_EQ(tgacli::JoinPath(tgacli::Directory(c.path), tgacli::FileName(c.path)), c.joined)
        << c.path;
  }
  EXPECT_EQ(tgacli::Extension("dir.x/.profile"), "");
  EXPECT_EQ(tgacli::Extension("dir.x/name"), "");
  EXPECT_EQ(tgacli::Stem("a/b.c.tga"), "b.c");
}

TEST(Console, WritesWholeCharactersOnly) {
  struct Case {
    std::string text;
    size_t whole;
  };
  for (const Case& c : {Case{"abc", 3}, Case{"caf\xC3", 3}, Case{"caf\xC3\xA9", 5},
                        Case{"\xE3\x83", 0}, Case{"\xE3\x83\x95", 3}, Case{"\xF0\x9F\x98", 0},
                        Case{"\xF0\x9F\x98\x80", 4}, Case{"a\x80", 2}, Case{"", 0}})
    EXPECT_EQ(tgacli::WholeCharacters(c.text), c.whole) << testing::PrintToString(c.text);
  EXPECT_EQ(tgacli::ConsoleUnits("caf\xC3\xA9 \xF0\x9F\x98\x80"), u"café \U0001F600");
  EXPECT_EQ(tgacli::ConsoleUnits("a\xFF"
                                 "b"),
            u"a\uFFFDb");
  EXPECT_EQ(tgacli::ConsoleUnits("\xED\xA0\x80"), std::u16string(1, char16_t(0xD800)));
}

}  // namespace
