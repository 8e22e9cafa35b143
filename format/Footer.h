// The 26-byte footer that ends a TGA 2.0 file: the offsets of the extension
// area and of the developer directory, the signature, "." and NUL.
#pragma once

#include <cstdint>

#include "format/Layout.h"

namespace tgaformat {

struct Footer {
  bool present;              // the 16 bytes at offset 8 are the signature: the file has a footer
  bool dotFollows;           // the byte after the signature is "."
  uint8_t dot;               // that byte
  uint8_t last;              // the last byte, NUL in a sound footer (no reader checks it)
  uint32_t extensionOffset;  // 0: none
  uint32_t developerOffset;  // 0: none
};

// `bytes` are the last 26 bytes of the file; `signature` its 16 characters
// (the module compares with the copy it keeps in its globals).
Footer ParseFooter(const uint8_t bytes[kFooterBytes], const char* signature = kSignature);

// Whether the 16 bytes at the footer's offset 8 are the signature.
bool IsSignature(const uint8_t bytes[kSignatureBytes], const char* signature = kSignature);
// The footer of a file whose signature matched, from its offsets, the byte
// after the signature and the last byte: for a reader that takes the last two
// bytes only after it has found the signature.
Footer FooterOf(uint32_t extensionOffset, uint32_t developerOffset, uint8_t dot, uint8_t last);

// The footer's bytes: the two offsets, the signature, "." and NUL.
void FooterBytes(uint32_t extensionOffset, uint32_t developerOffset, uint8_t bytes[kFooterBytes],
                 const char* signature = kSignature);

}  // namespace tgaformat
