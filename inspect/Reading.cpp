/*
 * Reads the facts first, then walks the image data where needed and finally predicts the refusal,
 * which rests on both.
 */
#include "inspect/Reading.h"

#include "interface/Results.h"

namespace tgacli {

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
  if (moduleResult == nullptr || refused || (opened && OpeningMayDrop(r.facts)))
    r.scan = ScanImage(reader, r.facts);
  if (moduleResult == nullptr || refused) r.refusal = PredictRefusal(r.facts, r.scan);
  // Asked last so that a failure during the walk counts too; factsRead then stays true.
  r.failed = reader.failed();
  return r;
}

}  // namespace tgacli
