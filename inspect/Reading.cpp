#include "inspect/Reading.h"

#include "format/Header.h"
#include "interface/Results.h"

namespace tgacli {

namespace {

// 16-bit pixels open without their attribute bits: whether those differ
// takes the walk of the image data.
bool MayDropAttributeBits(const FileFacts& f) {
  return f.hasHeader &&
         tgaformat::BaseImageType(f.header.imageType) ==
             static_cast<uint8_t>(tgaformat::ImageType::TrueColor) &&
         f.header.pixelDepth == 16;
}

}  // namespace

TgaReading ReadTga(FileReader& reader, const int16_t* moduleResult) {
  TgaReading r;
  r.facts.kind = InputKind::File;
  if (!ReadFacts(reader, &r.facts)) {
    r.failed = true;
    return r;
  }
  r.factsRead = true;
  // Only a refusal of the file itself is ever named from it.
  const bool refused = moduleResult != nullptr &&
                       (*moduleResult == ResultCannotRead || *moduleResult == ResultBadParameters);
  const bool opened = moduleResult != nullptr && *moduleResult == ResultOk;
  if (moduleResult == nullptr || refused ||
      (opened && (OpeningMayDrop(r.facts) || MayDropAttributeBits(r.facts))))
    r.scan = ScanImage(reader, r.facts);
  if (moduleResult == nullptr || refused) r.refusal = PredictRefusal(r.facts, r.scan);
  r.failed = reader.failed();
  return r;
}

}  // namespace tgacli
