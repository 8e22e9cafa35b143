/*
 * Builds the module's resources as byte arrays at compile time and finds them by type and id. A
 * Writer appends little-endian fields to an array of fixed size; the property list, the
 * terminology and the two dialog descriptions are each filled by one, and kResources points at the
 * finished arrays. These last as long as the module, so the pointers handed out stay valid and are
 * not for the caller to free.
 */
#include "plugin/resources/Resources.h"

#include <array>
#include <cstring>

namespace targa {

namespace {

// Builds a resource at compile time.
template <size_t N>
struct Writer {
  std::array<uint8_t, N> bytes{};
  // The next free index and, once filled, the resource's size. Writing past N is not a constant
  // expression, so a resource too long for its array does not compile.
  size_t at = 0;

  constexpr void Byte(uint32_t v) { bytes[at++] = static_cast<uint8_t>(v); }
  // Low byte first: 30000 is 0x7530 and is stored as 30 75.
  constexpr void Short(uint32_t v) {
    Byte(v);
    Byte(v >> 8);
  }
  constexpr void Long(uint32_t v) {
    Short(v & 0xFFFF);
    Short(v >> 16);
  }
  // A four-character code: little-endian, so its characters run backwards.
  constexpr void Code(const char (&code)[5]) { Long(FourCharCode(code)); }
  template <size_t M>
  constexpr void Chars(const char (&text)[M]) {
    for (size_t i = 0; i + 1 < M; ++i) Byte(static_cast<uint8_t>(text[i]));
  }
  template <size_t M>
  constexpr void Pascal(const char (&text)[M]) {
    // M counts the closing NUL, which is not stored: "Targa" has M = 6 and gives the length 5 and
    // five characters. The length must fit one byte, so 255 characters at most.
    Byte(M - 1);
    Chars(text);
  }
  constexpr void Zeros(size_t n) {
    for (size_t i = 0; i < n; ++i) Byte(0);
  }
  // Writes a 16-byte head. The caller must follow it with exactly `length` bytes, padding
  // included, or the next head does not start where this length says.
  constexpr void Property(const char (&key)[5], uint32_t length) {
    Code("Q7RV");
    Code(key);
    Long(0);
    Long(length);
  }
};

constexpr auto kPropertyList = [] {
  // 10 bytes of header, 16 heads of 16 bytes and 208 bytes of data make 474. A new property
  // changes this size, the 16 written below and the assertion.
  Writer<474> w;
  w.Short(1);
  w.Long(0);
  w.Long(16);
  w.Property("kind", 4);
  w.Code("Q7RF");
  w.Property("vers", 4);
  w.Long(0x00010000);
  w.Property("name", 8);
  w.Pascal("Targa");
  w.Zeros(2);
  w.Property("znam", 52);
  w.Pascal("$$$/QuorlPlugin/PIPLInfo/PluginName/Targa=Targa");
  // One length byte, 47 characters and 4 zeros fill the 52 bytes declared.
  w.Zeros(4);
  w.Property("wx86", 16);
  w.Chars("ENTRYPOINT1");
  w.Zeros(5);
  w.Property("mode", 4);
  w.Byte(0x70);  // modes 1, 2 and 3 as bits 15 - m, most significant byte first
  w.Zeros(3);
  w.Property("fmTC", 8);
  w.Code("TPIC");
  w.Code("Q7RV");
  w.Property("RdTy", 8);
  w.Code("TPIC");
  w.Code("    ");
  w.Property("WrTy", 8);
  w.Code("TPIC");
  w.Code("    ");
  w.Property("RdEx", 16);
  w.Chars("TGA VDA ICB VST ");  // extensions read forwards
  w.Property("WrEx", 16);
  w.Chars("TGA VDA ICB VST ");
  w.Property("fmtf", 4);
  w.Byte(0x3A);
  w.Zeros(3);
  w.Property("mxsz", 4);
  w.Short(30000);
  w.Short(30000);
  w.Property("mxch", 32);
  w.Short(0);
  w.Short(1);
  w.Short(1);
  w.Short(4);
  w.Zeros(24);
  w.Property("hstm", 20);
  w.Long(0);
  w.Code("TrgF");
  w.Code("null");
  w.Short(128);
  w.Zeros(6);
  w.Property("ffps", 4);
  w.Long(1);
  return w;
}();
// Catches a list shorter than its array, which would otherwise end in stray zeros.
static_assert(kPropertyList.at == 474, "the property list is 474 bytes");

constexpr auto kTerminology = [] {
  Writer<282> w;
  w.Short(1);
  w.Byte(1);
  w.Byte(0);
  w.Short(0);
  w.Short(0);
  w.Short(1);
  w.Pascal("$$$/AETE/Common/Limnograf=Limnograf");
  w.Byte(0);
  // Nothing is aligned here: 10 bytes of header, a 36-byte string and one zero put this code at
  // offset 47.
  w.Code("LMNG");
  w.Short(0);
  w.Short(0);
  w.Short(0);
  w.Short(1);
  w.Pascal("$$$/QuorlPlugin/Targa/Name=Targa format");
  w.Code("TrgF");
  w.Byte(0);
  w.Short(3);
  w.Pascal("$$$/private/AETE/Inheritance=<Inheritance>");
  w.Code("c@#^");
  w.Code("Fmt ");
  w.Byte(0);
  w.Short(0x1000);
  w.Pascal("$$$/QuorlPlugin/Targa/BitDepth=Bit Depth");
  w.Code("BtDp");
  // This "long" and the "bool" below agree with the integer and the boolean that
  // TargaWriteParameters writes.
  w.Code("long");
  w.Byte(0);
  w.Short(0x1000);
  w.Pascal("$$$/QuorlPlugin/Targa/RLECompression=RLE Compression");
  w.Code("Cmpr");
  w.Code("bool");
  w.Byte(0);
  w.Short(0x1000);
  w.Short(0);
  w.Short(0);
  w.Short(0);
  return w;
}();
static_assert(kTerminology.at == 282, "the terminology is 282 bytes");

// A dialog description: 0xFD 0xFF, the text, one NUL.
template <size_t M>
constexpr auto Description(const char (&text)[M]) {
  // M already counts a NUL, so two more bytes are enough for the lead: "ab" gives FD FF 61 62 00.
  Writer<M + 2> w;
  w.Byte(0xFD);
  w.Byte(0xFF);
  w.Chars(text);
  w.Byte(0);
  return w;
}

constexpr auto kAboutDescription = Description(
    "dialog(placement: place_column, child_horizontal: align_center, "
    "name: '$$$/Targa/DialogName/AboutTarga=About Targa Format', "
    "win_dialog_type: standard_plugin_about)\t{ "
    "user_item(placement: place_column, reverse: false, slot: 0, child_horizontal: "
    "align_center)\t{ "
    "group(placement: place_row)\t{ "
    "static_text(name: '$$$/Targa/AboutBoxName=Targa Format');\t"
    "static_text(name: '$$$/Targa/Version=Version 1.0');\t} "
    "static_text(name: '$$$/Targa/Copyright=Copyright 2026 the Targa plug-in developers');\t"
    "static_text(name: '$$$/Targa/Static/Line3=A plug-in image format module that reads');\t"
    "static_text(name: '$$$/Targa/Static/Line4=writes TGA, VDA, ICB and VST formats.');\t} }");

// View ids 1001 to 1004 are the control ids TargaProc uses, so both places change together. The
// radio ids must stay consecutive and in order of depth, because it selects one by adding a step
// to the first.
constexpr auto kOptionsDescription = Description(
    "use_mac_appearance = true;\t"
    "dialog(name: '$$$/QuorlPlugin/Targa/TargaOptions=Targa Options')\t{ "
    "group(placement: place_row)\t{ "
    "group(placement: place_column)\t{ "
    "cluster(name: '$$$/QuorlPlugin/GroupLabel/Resolution=Resolution', slot: 7, label_slot: 8)\t{ "
    "radio(name: '$$$/QuorlPlugin/Radio/16bitpixel=16 bits/pixel', view_id: 1001, slot: 4, "
    "class_name: '$$$/private/Targa/ClassName/Button=button');\t"
    "radio(name: '$$$/QuorlPlugin/Radio/24bitpixel=24 bits/pixel', view_id: 1002, slot: 5, "
    "class_name: '$$$/private/Targa/ClassName/Button=button');\t"
    "radio(name: '$$$/QuorlPlugin/Radio/32bitpixel=32 bits/pixel', view_id: 1003, slot: 6, "
    "class_name: '$$$/private/Targa/ClassName/Button=button');\t} "
    "check_box(name: '$$$/QuorlPlugin/Radio/CompressRLE=Compress (RLE)', slot: 9, "
    "class_name: '$$$/private/Targa/ClassName/Button=button', view_id: 1004);\t} "
    "group(placement: place_column)\t{ "
    "button(name: gOKString, slot: 1, view_id: tkOKButton, default: true);\t"
    "button(name: gCancelString, slot: 2, view_id: tkCancelButton, default: false);\t} "
    "group(placement: place_offscreen)\t{ user_item(slot: 3);\t} } }");

const ResourceEntry kResources[] = {
    {kResourcePIPL, kPropertyListId, {kPropertyList.bytes.data(), kPropertyList.at}},
    {kResourceAETE, kTerminologyId, {kTerminology.bytes.data(), kTerminology.at}},
    {kResourceEXVW, kAboutDialogId, {kAboutDescription.bytes.data(), kAboutDescription.at}},
    {kResourceEXVW, kOptionsDialogId, {kOptionsDescription.bytes.data(), kOptionsDescription.at}},
};

}  // namespace

ResourceBytes FindModuleResource(uint32_t type, int16_t id) {
  // Type and id must both match, since the two dialog descriptions share a type.
  for (const ResourceEntry& entry : kResources)
    if (entry.type == type && entry.id == id) return entry.bytes;
  return {nullptr, 0};
}

// `count` must not be null. The table's order is also the order of the lines in the generated
// resource script.
const ResourceEntry* AllModuleResources(size_t* count) {
  *count = sizeof kResources / sizeof kResources[0];
  return kResources;
}

}  // namespace targa
