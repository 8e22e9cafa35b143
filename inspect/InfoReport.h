// The report `info` prints: everything a TGA file holds, in words or as
// JSON, from the command's own reading of the file and from what the module
// made of it.
#pragma once

#include <cstdint>
#include <string>

#include "host/Document.h"
#include "inspect/FileFacts.h"
#include "inspect/ImageScan.h"
#include "inspect/Json.h"
#include "interface/TargaDocumentInfo.h"

namespace tgacli {

// The version of the JSON that info and check print ("schemaVersion"). It
// goes up when a key changes or goes; a key added leaves it.
inline constexpr int kJsonSchemaVersion = 1;

// {"schemaVersion": ..., "files": [...]}: the one shape of the JSON of info
// and check, for any number of files.
JsonValue JsonReportOf(JsonValue files);

struct InfoReport {
  std::string path;
  FileFacts facts;
  ImageScan scan;
  bool asked = false;       // the module was asked to open the file
  int16_t result = 0;       // what it answered (another format's file: would answer)
  std::string reason;       // why the file was refused, or could not be read
  std::string otherFormat;  // the format the file is, when it is another's ("PNG image")
  const tgahost::Document* doc = nullptr;   // what it opened, when it did (without its pixels)
  const TargaDocumentInfo* info = nullptr;  // the document info it filled
  // False when this machine's limits stopped the module's open before it
  // could judge the file: `reason` says so.
  bool checked = true;
  // What a convert to TGA writes without flags, when the module opens the
  // file: bits per pixel (0: not told) and run-length encoding.
  int saveDepth = 0;
  bool saveRle = false;
};

std::string InfoText(const InfoReport& report, bool verbose);
// The JSON of one report, as a value, for the list of them.
JsonValue InfoJsonValue(const InfoReport& report);

// What an open through the module leaves out of a file it opens, for the
// JSON of info and check: a list of {"what", "transparentPixels",
// "message"}, empty when it leaves out nothing.
JsonValue NotOpenedJson(const FileFacts& facts, const ImageScan& scan);

// The module's verdict, under the same keys in info and check: "opens",
// "code" (its result; null when it was not asked), "reason" (why it does not
// open the file; null when it does) and "notOpened" (what its open leaves out).
JsonValue ModuleJson(bool opens, const JsonValue& code, const std::string& reason,
                     JsonValue notOpened);

}  // namespace tgacli
