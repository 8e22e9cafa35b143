/*
 * Converts the footer between its bytes and its fields. Parsing fills every field even when the
 * signature does not match, so callers must test present before using the offsets.
 */
#include "format/Footer.h"

namespace tgaformat {

Footer ParseFooter(const uint8_t b[kFooterBytes], const char* signature) {
  Footer f{};
  f.present = true;
  for (uint32_t i = 0; i < kSignatureBytes; ++i)
    if (b[kFooterSignatureAt + i] != static_cast<uint8_t>(signature[i])) f.present = false;
  f.dot = b[kFooterDotAt];
  // Kept apart from present, so that a matching signature with a wrong next byte can be reported
  // as its own fault.
  f.dotFollows = f.dot == kFooterDot;
  f.last = b[kFooterDotAt + 1];
  f.extensionOffset = ReadLe32(b);
  f.developerOffset = ReadLe32(b + 4);
  return f;
}

void FooterBytes(uint32_t extensionOffset, uint32_t developerOffset, uint8_t b[kFooterBytes],
                 const char* signature) {
  WriteLe32(b, extensionOffset);
  WriteLe32(b + 4, developerOffset);
  for (uint32_t i = 0; i < kSignatureBytes; ++i)
    b[kFooterSignatureAt + i] = static_cast<uint8_t>(signature[i]);
  b[kFooterDotAt] = kFooterDot;
  b[kFooterDotAt + 1] = 0;
}

}  // namespace tgaformat
