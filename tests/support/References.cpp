/*
 * Compares what a test printed with a file under tests/reference/, either whole or section by
 * section. In update mode both checks write the file and return before comparing anything, so such
 * a run passes whatever was printed. Otherwise the file is read, and a mismatch is reported with
 * the first line that differs.
 */
#include "support/References.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "support/TgaBuilder.h"

namespace tgatest {

namespace {

std::string PathOf(const std::string& name) {
  return std::string(TARGA_SOURCE_DIR) + "/tests/reference/" + name;
}

bool Updating() {
  const char* v = std::getenv("TARGA_UPDATE_REFERENCES");
  // Only the exact value "1" turns updating on; "0" or an empty value does not.
  return v != nullptr && std::string(v) == "1";
}

std::string Read(const std::string& name) {
  const Bytes b = ReadFileBytes(PathOf(name));
  return std::string(b.begin(), b.end());
}

void Write(const std::string& name, const std::string& text) {
  WriteFileBytes(PathOf(name), Bytes(text.begin(), text.end()));
}

// The first line where two texts part, for the failure message.
std::string FirstDifference(const std::string& expected, const std::string& actual) {
  std::istringstream e(expected), a(actual);
  std::string le, la;
  for (int line = 1;; ++line) {
    const bool more = static_cast<bool>(std::getline(e, le));
    const bool moreActual = static_cast<bool>(std::getline(a, la));
    // getline drops the line ends, so "a" and "a\n" give equal lines and arrive here together.
    if (!more && !moreActual) return "they differ only in line ends";
    if (!more || !moreActual || le != la)
      return "line " + std::to_string(line) + ":\n  expected: " + (more ? le : "(the end)") +
             "\n  printed:  " + (moreActual ? la : "(the end)");
  }
}

}  // namespace

std::string WithPathAs(std::string text, const std::string& path, const std::string& name) {
  // The search goes on after the inserted name, so a name that contains the path is not replaced
  // again.
  for (size_t at = 0; (at = text.find(path, at)) != std::string::npos; at += name.size())
    text.replace(at, path.size(), name);
  return text;
}

void ExpectReference(const std::string& name, const std::string& actual) {
  if (Updating()) return Write(name, actual);
  const std::string expected = Read(name);
  EXPECT_EQ(expected, actual) << "tests/reference/" << name << ", "
                              << FirstDifference(expected, actual);
}

void ExpectReferenceSections(const std::string& name, const Sections& actual) {
  if (Updating()) {
    std::string text;
    // Sections is an ordered map, so the file is written in title order, whatever order the tests
    // filled it in.
    for (const auto& [title, body] : actual) text += "== " + title + "\n" + body;
    return Write(name, text);
  }
  Sections expected;
  std::istringstream lines(Read(name));
  std::string line, title;
  while (std::getline(lines, line)) {
    if (line.rfind("== ", 0) == 0) {
      title = line.substr(3);
      // Creates the entry at once, so a title with no text under it still counts as present.
      expected[title];
    } else if (!title.empty()) {
      // Puts back the newline getline took. A non-empty body must therefore end in a newline to
      // match. Lines before the first title are ignored.
      expected[title] += line + "\n";
    }
  }
  for (const auto& [title, body] : actual) {
    SCOPED_TRACE(title);
    // ASSERT leaves the function on a missing title, so the at() calls below cannot throw; later
    // sections then go unchecked.
    ASSERT_EQ(expected.count(title), 1u) << "tests/reference/" << name << " has no section";
    EXPECT_EQ(expected.at(title), body)
        << "tests/reference/" << name << ", " << FirstDifference(expected.at(title), body);
  }
  // The opposite direction: finds titles left in the file after their test has gone.
  for (const auto& [title, body] : expected)
    EXPECT_EQ(actual.count(title), 1u)
        << "tests/reference/" << name << ": a section no test makes: " << title;
}

}  // namespace tgatest
