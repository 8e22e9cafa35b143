// The reports of info and check as a program reads them: one JSON shape for
// any number of files, with the version of its keys; the same fact under the
// same key in both; and another format's file named as one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <sstream>

#include "inspect/InfoReport.h"
#include "support/CliRun.h"
#include "support/CommandRun.h"
#include "support/FullTga.h"
#include "support/References.h"

namespace {

using namespace tgatest;
using Leaves = std::map<std::string, std::string>;

Leaves Parsed(const std::string& json) {
  Leaves leaves;
  std::string error;
  EXPECT_TRUE(ParseJson(json, &leaves, &error)) << error << "\n" << json;
  return leaves;
}

// Files of every sort a report has keys for.
struct Sorts {
  TempDir dir;
  std::vector<std::string> files;
  Sorts() {
    auto add = [this](const char* name, const Bytes& bytes) {
      files.push_back(dir.File(name));
      WriteFileBytes(files.back(), bytes);
    };
    add("full.tga", BuildFullTga().bytes);
    TgaHeader plain;
    plain.width = 2;
    add("plain.tga", BuildTga(plain, {}, {1, 2, 3, 4, 5, 6}));
    TgaHeader gray;
    gray.imageType = 3;
    gray.pixelDepth = 16;
    add("gray16.tga", BuildTga(gray, {}, {1, 2}));
    // An indexed file whose colour map's alpha the open leaves out.
    TgaHeader indexed;
    indexed.imageType = 1;
    indexed.pixelDepth = 8;
    indexed.colorMapType = 1;
    indexed.colorMapLength = 2;
    indexed.colorMapEntrySize = 32;
    indexed.width = 2;
    indexed.descriptor = 8;
    add("indexed.tga", BuildTga(indexed, {1, 2, 3, 255, 4, 5, 6, 0}, {0, 1}));
    add("image.tga", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
                      'R',  0,   0,   0,   1,    0,    0,    0,    1, 8, 2, 0,  0,   0});
    TgaHeader unknown;
    unknown.imageType = 99;
    add("type99.tga", BuildTga(unknown, {}, {1, 2, 3}));
    add("empty.tga", {});
    files.push_back(dir.File("missing.tga"));
    files.push_back(dir.path());  // a folder
  }
};

// The leaves' paths, "files[3].header.width" as "files[].header.width".
std::set<std::string> KeysOf(const Leaves& leaves) {
  std::set<std::string> keys;
  for (const auto& [path, value] : leaves) {
    std::string key;
    for (size_t i = 0; i < path.size(); ++i) {
      key += path[i];
      if (path[i] == '[')
        while (i + 1 < path.size() && path[i + 1] != ']') ++i;
    }
    keys.insert(key);
  }
  return keys;
}

// One shape for one file and for many: {"schemaVersion", "files": [...]},
// for info and check alike.
TEST(CliReports, OneShapeForAnyNumberOfFiles) {
  const Sorts sorts;
  for (const char* command : {"info", "check"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> all = {command, "--json"};
    all.insert(all.end(), sorts.files.begin(), sorts.files.end());
    const Leaves many = Parsed(RunTarga(all).out);
    EXPECT_EQ(many.at("schemaVersion"), std::to_string(tgacli::kJsonSchemaVersion));
    for (size_t i = 0; i < sorts.files.size(); ++i) {
      SCOPED_TRACE(sorts.files[i]);
      const Leaves one = Parsed(RunTarga({command, "--json", sorts.files[i]}).out);
      EXPECT_EQ(one.at("schemaVersion"), many.at("schemaVersion"));
      // The one file's object is the many's, at its place in the list.
      size_t fileKeys = 0;
      for (const auto& [path, value] : one) {
        if (path.rfind("files[0].", 0) != 0) continue;
        ++fileKeys;
        const std::string there = "files[" + std::to_string(i) + "]." + path.substr(9);
        EXPECT_EQ(many.count(there) ? many.at(there) : "", value) << there;
      }
      EXPECT_GT(fileKeys, 3u);
      EXPECT_EQ(one.count("files[1].file"), 0u);
    }
  }
}

// The module's verdict is one fact that info asks of the module and check
// tells from its own reading: the same keys, and for these files the same
// values, in both.
TEST(CliReports, TheSameFactHasTheSameKeyInInfoAndCheck) {
  const Sorts sorts;
  for (const std::string& file : sorts.files) {
    SCOPED_TRACE(file);
    const Leaves info = Parsed(RunTarga({"info", "--json", file}).out);
    const Leaves check = Parsed(RunTarga({"check", "--json", file}).out);
    for (const char* key :
         {"file", "module.opens", "module.code", "module.reason", "module.notOpened",
          "module.notOpened[0].what", "module.notOpened[0].transparentPixels",
          "module.notOpened[0].message"}) {
      const std::string path = std::string("files[0].") + key;
      EXPECT_EQ(info.count(path), check.count(path)) << key;
      if (info.count(path) != 0 && check.count(path) != 0) {
        EXPECT_EQ(info.at(path), check.at(path)) << key;
      }
    }
  }
  // What a key names is spelt one way: colour, as check's identifiers spell it.
  for (const std::string& command : {std::string("info"), std::string("check")}) {
    std::vector<std::string> all = {command, "--json"};
    all.insert(all.end(), sorts.files.begin(), sorts.files.end());
    const std::string json = RunTarga(all).out;
    EXPECT_EQ(json.find("olor"), std::string::npos) << command;
    EXPECT_EQ(json.find("\"result\""), std::string::npos) << command;
  }
}

// The keys of each version are in tests/reference/json-keys.txt. A key that
// goes or changes raises kJsonSchemaVersion; a key added leaves it. The
// reference is rewritten (TARGA_UPDATE_REFERENCES=1) only under that rule.
TEST(CliReports, TheVersionGoesUpWhenAKeyGoes) {
  const Sorts sorts;
  std::set<std::string> keys;
  for (const char* command : {"info", "check"}) {
    std::vector<std::string> all = {command, "--json"};
    all.insert(all.end(), sorts.files.begin(), sorts.files.end());
    for (const std::string& key : KeysOf(Parsed(RunTarga(all).out)))
      keys.insert(std::string(command) + " " + key);
  }
  const Bytes bytes =
      ReadFileBytes(std::string(TARGA_SOURCE_DIR) + "/tests/reference/json-keys.txt");
  std::istringstream reference(std::string(bytes.begin(), bytes.end()));
  int version = 0;
  std::string line;
  std::getline(reference, line);
  ASSERT_EQ(std::sscanf(line.c_str(), "schemaVersion %d", &version), 1) << line;
  std::set<std::string> before;
  while (std::getline(reference, line))
    if (!line.empty()) before.insert(line);
  std::string gone;
  for (const std::string& key : before)
    if (keys.count(key) == 0) gone += "\n  " + key;
  if (!gone.empty()) {
    EXPECT_GT(tgacli::kJsonSchemaVersion, version)
        << "keys went or changed: raise kJsonSchemaVersion, then rewrite the reference:" << gone;
  } else {
    EXPECT_EQ(tgacli::kJsonSchemaVersion, version)
        << "no key went: the version stays (keys added leave it)";
  }
  std::string text = "schemaVersion " + std::to_string(tgacli::kJsonSchemaVersion) + "\n";
  for (const std::string& key : keys) text += key + "\n";
  if (gone.empty() || tgacli::kJsonSchemaVersion > version) ExpectReference("json-keys.txt", text);
}

// info of another format's file, whatever its name, says what it is and
// nothing more: no TGA header made up from its bytes.
TEST(CliReports, InfoOfAPngNamedTgaSaysItIsAPngAndStops) {
  const Sorts sorts;
  const std::string png = sorts.dir.File("image.tga");
  const CommandRun text = RunTarga({"info", png});
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_EQ(text.out, png + ": 29 bytes, a PNG image, not a TGA file\n");
  const Leaves json = Parsed(RunTarga({"info", "--json", png}).out);
  EXPECT_EQ(json.at("files[0].format"), Quoted("PNG image"));
  for (const char* key : {"files[0].header.imageType", "files[0].areas.header.offset",
                          "files[0].image", "files[0].extension"})
    EXPECT_EQ(json.count(key), 0u) << key;
  // check says the same, as its one problem.
  const CommandRun check = RunTarga({"check", png});
  EXPECT_EQ(check.out, png + ": error: not a TGA file: it is a PNG image [not-tga]\n");
}

}  // namespace
