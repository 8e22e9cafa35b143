#include "format/Footer.h"

namespace tgaformat {

bool IsSignature(const uint8_t bytes[kSignatureBytes], const char* signature) {
  for (uint32_t i = 0; i < kSignatureBytes; ++i)
    if (bytes[i] != static_cast<uint8_t>(signature[i])) return false;
  return true;
}

Footer FooterOf(uint32_t extensionOffset, uint32_t developerOffset, uint8_t dot, uint8_t last) {
  return {true, dot == kFooterDot, dot, last, extensionOffset, developerOffset};
}

Footer ParseFooter(const uint8_t b[kFooterBytes], const char* signature) {
  Footer f = FooterOf(ReadLe32(b), ReadLe32(b + 4), b[kFooterDotAt], b[kFooterDotAt + 1]);
  f.present = IsSignature(b + kFooterSignatureAt, signature);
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
