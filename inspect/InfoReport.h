// The report `info` prints: everything a TGA file holds, in words or as
// JSON, from the command's own reading of the file and from what the module
// made of it.
#pragma once

#include <cstdint>
#include <string>

#include "host/Document.h"
#include "inspect/FileFacts.h"
#include "inspect/ImageScan.h"
#include "interface/TargaDocumentInfo.h"

namespace tgacli {

struct InfoReport {
  std::string path;
  FileFacts facts;
  ImageScan scan;
  bool asked = false;                       // the module was asked to open the file
  int16_t result = 0;                       // what it answered
  std::string reason;                       // why the file was refused
  const tgahost::Document* doc = nullptr;   // what it opened, when it did
  const TargaDocumentInfo* info = nullptr;  // the document info it filled
};

std::string InfoText(const InfoReport& report, bool verbose);
std::string InfoJson(const InfoReport& report);

}  // namespace tgacli
