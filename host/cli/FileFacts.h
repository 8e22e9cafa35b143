// What the command reads of a TGA file itself, beside the module: the header,
// the footer and the extension area.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tgacli {

struct ExtensionArea {
  uint32_t offset = 0;
  uint32_t size = 0;
  std::string author;
  std::string comments;
  std::string date;  // YYYY-MM-DD hh:mm:ss, or "" when not set
  std::string software;
  double gamma = 0;  // 0 when not set
  int attributesType = -1;
  int postageWidth = 0;
  int postageHeight = 0;
};

struct FileFacts {
  int64_t fileSize = 0;
  uint8_t header[18] = {};
  bool hasFooter = false;
  uint32_t extensionOffset = 0;
  uint32_t developerOffset = 0;
  std::optional<ExtensionArea> extension;
};

bool ReadFileFacts(const std::string& path, FileFacts* facts, std::string* error);

}  // namespace tgacli
