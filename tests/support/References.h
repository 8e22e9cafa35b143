// Expected outputs kept in files under tests/reference/, beside the tests
// that print them, compared whole. A run's own paths stand in them as a name
// (FILE); TARGA_UPDATE_REFERENCES=1 writes what the run printed instead, for
// a change of output that is meant (then read the diff before committing).
#pragma once

#include <map>
#include <string>

namespace tgatest {

// `text` with every `path` in it written as `name`.
std::string WithPathAs(std::string text, const std::string& path, const std::string& name);

// Expects `actual` to be the reference file `name` (under tests/reference/).
void ExpectReference(const std::string& name, const std::string& actual);

// A reference file of sections, each "== TITLE" on a line of its own and
// the text that follows it, up to the next title.
using Sections = std::map<std::string, std::string>;
// Expects every title of `actual` to have its text in the file `name`, and
// the file to have no other titles.
void ExpectReferenceSections(const std::string& name, const Sections& actual);

}  // namespace tgatest
