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

struct InfoReport {
  std::string path;
  FileFacts facts;
  ImageScan scan;
  bool asked = false;                       // the module was asked to open the file
  int16_t result = 0;                       // what it answered
  std::string reason;                       // why the file was refused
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
// The JSON of one report, as a value, for a list of them.
JsonValue InfoJsonValue(const InfoReport& report);
std::string InfoJson(const InfoReport& report);

// What an open through the module leaves out of a file it opens, for the
// JSON of info and check: a list of {"what", "transparentPixels",
// "message"}, empty when it leaves out nothing.
JsonValue NotOpenedJson(const FileFacts& facts, const ImageScan& scan);

}  // namespace tgacli
