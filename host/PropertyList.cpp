// The property list of a module: a head, then properties of a signature, a
// key, an id and a length, each followed by its data padded to 4 bytes.
#include "host/PropertyList.h"

#include "interface/FourCharCodes.h"

namespace tgahost {

namespace {

// Assembled byte by byte, so the result does not depend on the host's byte order or on how p is
// aligned.
uint32_t Le16At(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8); }
uint32_t Le32At(const uint8_t* p) { return Le16At(p) | (Le16At(p + 2) << 16); }

// Splits the data into 4-byte codes, strips padding from each and drops blank ones: "TGA " gives
// "TGA". Fewer than 4 bytes left at the end are ignored.
std::vector<std::string> Extensions(const uint8_t* p, size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 4 <= n; i += 4) {
    std::string e(reinterpret_cast<const char*>(p + i), 4);
    while (!e.empty() && (e.back() == ' ' || e.back() == '\0')) e.pop_back();
    if (!e.empty()) out.push_back(e);
  }
  return out;
}

}  // namespace

// Once the head is accepted, *out is reset and filled as properties are met, so a later failure
// leaves it partly filled.
bool ParsePropertyList(const uint8_t* b, size_t size, Declaration* out, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "the module's property list is malformed: " + why;
    return false;
  };
  if (b == nullptr || size < 10) return fail("it is missing or shorter than its head");
  const uint32_t count = Le32At(b + 6);
  size_t at = 10;
  bool kind = false;
  *out = Declaration{};
  for (uint32_t i = 0; i < count; ++i) {
    // `at` stays at or below `size`, so this subtraction cannot wrap.
    if (size - at < 16) return fail("property " + std::to_string(i + 1) + " runs past its end");
    const uint32_t key = Le32At(b + at + 4);
    const uint32_t length = Le32At(b + at + 12);
    // Compared by subtraction because adding a huge length to `at` could overflow.
    if (length % 4 != 0 || size - at - 16 < length)
      return fail("property " + std::to_string(i + 1) + " has a bad length");
    const uint8_t* d = b + at + 16;
    if (key == kPropertyKind) {
      if (length != 4 || Le32At(d) != kKindFileFormat)
        return fail("it is not a file-format plug-in");
      kind = true;
    } else if (key == kPropertyEntryPoint || key == kPropertyName) {
      std::string text;
      if (key == kPropertyName && length > 0) {
        // The first byte counts the characters after it; the count is cut to the bytes the
        // property really has.
        const size_t n = d[0] < length ? d[0] : length - 1;
        text.assign(reinterpret_cast<const char*>(d + 1), n);
        out->name = text;
      } else {
        // Ends at the first zero byte, or at the property's end if there is none.
        for (uint32_t k = 0; k < length && d[k] != 0; ++k) text += static_cast<char>(d[k]);
        out->entryPoint = text;
      }
    } else if (key == kPropertyModes && length >= 2) {
      // The bits run the other way round in the Declaration: data 0x40 0x00 gives 0x4000, whose
      // bit 14 is mode 1, so modes becomes 0x0002.
      const uint32_t bits = (uint32_t{d[0]} << 8) | d[1];  // most significant byte first
      for (int m = 0; m < 16; ++m)
        if (bits & (1u << (15 - m))) out->modes = static_cast<uint16_t>(out->modes | (1u << m));
    } else if (key == kPropertyVersion && length >= 4) {
      out->version = Le32At(d);
    } else if (key == kPropertyReadExtensions) {
      out->readExtensions = Extensions(d, length);
    } else if (key == kPropertyWriteExtensions) {
      out->writeExtensions = Extensions(d, length);
    } else if (key == kPropertyMaxSize && length >= 4) {
      out->maxRows = static_cast<int>(Le16At(d));
      out->maxColumns = static_cast<int>(Le16At(d + 2));
    }
    // Properties with other keys, or too short for their value, are stepped over here.
    at += 16 + length;
  }
  if (at != size) return fail("bytes follow its last property");
  if (!kind) return fail("it has no kind");
  if (out->entryPoint.empty()) return fail("it names no entry point");
  return true;
}

}  // namespace tgahost
