// info: what a TGA file holds, from the header, footer and extension area the
// command reads itself and from what the module makes of the file.
#include <iostream>
#include <sstream>

#include "host/cli/Commands.h"
#include "host/cli/FileFacts.h"
#include "host/cli/Json.h"
#include "host/cli/Messages.h"
#include "host/cli/ModuleAccess.h"
#include "interface/Results.h"
#include "interface/TargaDocumentInfo.h"

namespace tgacli {

namespace {

// Header numbers are little-endian: bytes 128 and 2 give 640.
uint32_t Le16(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8); }

}  // namespace

// Combines two independent views of the file: the facts read directly from its bytes and the
// document the module makes of it. A refusal by the module does not stop the report: the header
// and footer are still printed, the refusal is shown as part of the output, and only the exit code
// at the end tells a script that the open failed.
int RunInfo(const Options& options, const std::string& in, bool json) {
  FileFacts facts;
  std::string error;
  // Without at least a header there is nothing to report, so this fails before the module is
  // loaded.
  if (!ReadFileFacts(in, &facts, &error)) {
    std::cerr << "targa: " << in << ": " << error << "\n";
    return kExitRefused;
  }
  auto module = LoadModule(options);
  if (!module) return kExitRefused;
  tgahost::Document doc;
  std::string hostError;
  // The result is kept rather than acted on at once, because both output forms print it and the
  // exit code depends on it.
  const int16_t result = OpenDocument(*module, options, in, &doc, &hostError);
  const uint8_t* h = facts.header;
  // documentInfo is a handle, so it takes two steps to reach the record. The pointer borrows from
  // doc and is null when the document carries no info; each use below tests it.
  const TargaDocumentInfo* info =
      doc.documentInfo ? static_cast<const TargaDocumentInfo*>(*doc.documentInfo.get()) : nullptr;
  // An absent area prints as -1, which keeps it apart from a real offset of 0.
  auto offset = [](uint32_t v) { return v == kAbsent ? std::string("-1") : std::to_string(v); };

  std::ostringstream o;
  // Indexed by doc.mode & 3, so the index stays within these four names whatever the mode holds.
  const char* modes[] = {"none", "grayscale", "indexed", "rgb"};
  if (json) {
    // The int casts matter: a uint8_t is streamed as a character, so a pixel depth of 24 would
    // come out as a control byte instead of digits. The message prefers the host's own reason and
    // falls back to the sentence for the code.
    o << "{\n  \"file\": " << JsonString(in) << ",\n  \"size\": " << facts.fileSize << ",\n"
      << "  \"header\": {\"idLength\": " << int(h[0]) << ", \"colorMapType\": " << int(h[1])
      << ", \"imageType\": " << int(h[2]) << ", \"colorMapFirst\": " << Le16(h + 3)
      << ", \"colorMapLength\": " << Le16(h + 5) << ", \"colorMapEntrySize\": " << int(h[7])
      << ", \"xOrigin\": " << Le16(h + 8) << ", \"yOrigin\": " << Le16(h + 10)
      << ", \"width\": " << Le16(h + 12) << ", \"height\": " << Le16(h + 14)
      << ", \"pixelDepth\": " << int(h[16]) << ", \"imageDescriptor\": " << int(h[17]) << "},\n"
      << "  \"footer\": " << (facts.hasFooter ? "true" : "false") << ",\n"
      << "  \"result\": " << result << ",\n  \"message\": "
      << JsonString(result == 0 ? "ok" : (hostError.empty() ? DescribeResult(result) : hostError));
    // Each optional section writes its own leading comma, so the JSON stays well formed whichever
    // sections are left out. The image is described only after a successful open, as doc's size
    // and mode mean nothing otherwise.
    if (result == 0)
      o << ",\n  \"image\": {\"mode\": " << JsonString(modes[doc.mode & 3])
        << ", \"width\": " << doc.columns << ", \"height\": " << doc.rows
        << ", \"planes\": " << doc.planes << "}";
    // Depends on the record being there, not on the result. These offsets are the module's own
    // findings and can be compared with the footer's values.
    if (info)
      o << ",\n  \"areas\": {\"imageId\": {\"offset\": " << offset(info->imageIdOffset)
        << ", \"size\": " << int(info->imageIdLength)
        << "}, \"colorMap\": {\"offset\": " << offset(info->colorMapOffset)
        << ", \"size\": " << info->colorMapBytes
        << "}, \"imageData\": {\"offset\": " << offset(info->imageDataOffset)
        << ", \"size\": " << info->imageDataBytes
        << "}, \"developer\": {\"offset\": " << offset(info->developerDirOffset)
        << ", \"size\": " << info->developerAreaBytes
        << "}, \"extension\": {\"offset\": " << offset(info->extensionOffset)
        << ", \"size\": " << info->extensionAreaBytes
        << "}, \"footer\": {\"offset\": " << offset(info->footerOffset)
        << ", \"size\": " << (info->footerOffset == kAbsent ? 0 : 26)
        << "}},\n  \"documentInfo\": {\"fileSize\": " << info->fileSize
        << ", \"saveDepth\": " << int(info->saveDepth)
        << ", \"saveDepthChosen\": " << int(info->saveDepthChosen)
        << ", \"saveCompressed\": " << int(info->saveCompressed) << "}";
    o << ",\n  \"imageResourcesSize\": " << doc.imageResources.size();
    // This comes from the command's own reading, so it can appear even when the module refused the
    // file.
    if (facts.extension) {
      const ExtensionArea& e = *facts.extension;
      o << ",\n  \"extension\": {\"offset\": " << e.offset << ", \"size\": " << e.size
        << ", \"author\": " << JsonString(e.author) << ", \"comments\": " << JsonString(e.comments)
        << ", \"date\": " << JsonString(e.date) << ", \"software\": " << JsonString(e.software)
        << ", \"gamma\": " << e.gamma << ", \"attributesType\": " << e.attributesType
        << ", \"postageStamp\": [" << e.postageWidth << ", " << e.postageHeight << "]}";
    }
    o << "\n}\n";
  } else {
    // The descriptor is the one number shown in hex, 32 as 0x20. std::dec must follow it, since
    // std::hex would otherwise stay in force for the numbers after it.
    o << in << ": " << facts.fileSize << " bytes\n"
      << "  header: image type " << int(h[2]) << ", " << Le16(h + 12) << " x " << Le16(h + 14)
      << ", " << int(h[16]) << " bits per pixel, descriptor 0x" << std::hex << int(h[17])
      << std::dec << ", colour map type " << int(h[1]) << " (first " << Le16(h + 3) << ", length "
      << Le16(h + 5) << ", entry " << int(h[7]) << " bits), ID " << int(h[0]) << " bytes\n"
      << "  footer: " << (facts.hasFooter ? "yes" : "no") << "\n";
    if (result == 0)
      o << "  image: " << modes[doc.mode & 3] << ", " << doc.columns << " x " << doc.rows << ", "
        << doc.planes << (doc.planes == 1 ? " plane\n" : " planes\n");
    else
      o << "  refused: " << (hostError.empty() ? DescribeResult(result) : hostError) << " (code "
        << result << ")\n";
    if (info) {
      // Gives each area the same line layout, with -1 and a size for one that is absent.
      auto area = [&](const char* name, uint32_t at, uint32_t size) {
        o << "  " << name << ": offset " << offset(at) << ", " << size << " bytes\n";
      };
      area("image ID", info->imageIdOffset, info->imageIdLength);
      area("colour map", info->colorMapOffset, info->colorMapBytes);
      area("image data", info->imageDataOffset, info->imageDataBytes);
      area("developer area", info->developerDirOffset, info->developerAreaBytes);
      area("extension area", info->extensionOffset, info->extensionAreaBytes);
      area("footer", info->footerOffset, info->footerOffset == kAbsent ? 0 : 26);
      o << "  save options: " << int(info->saveDepth) << " bits"
        << (info->saveCompressed ? ", RLE" : ", raw") << "\n";
    }
    o << "  image resources: " << doc.imageResources.size() << " bytes\n";
    if (facts.extension) {
      const ExtensionArea& e = *facts.extension;
      o << "  extension: author \"" << e.author << "\", software \"" << e.software << "\", date \""
        << e.date << "\", gamma " << e.gamma << ", attributes type " << e.attributesType
        << ", postage stamp " << e.postageWidth << " x " << e.postageHeight << "\n";
      // Comments can span several lines, so they come last and are left out when empty.
      if (!e.comments.empty()) o << "  comments: " << e.comments << "\n";
    }
  }
  std::cout << o.str();
  // OpenDocument returns a bare result code, so it is mapped to an exit code here, after the
  // report is out. Cancelling keeps its own code, and any other failure counts as refused.
  if (result == ResultUserCanceled) return kExitCancelled;
  return result == 0 ? kExitOk : kExitRefused;
}

}  // namespace tgacli
