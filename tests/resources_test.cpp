// The declaration resources, byte by byte, through the loaded module's
// accessor, and what the host learns from them.
#include "plugin/resources/Resources.h"

#include <cstring>

#include "support/ModuleFixture.h"

namespace {

using tgatest::ModuleTest;

// Shares one loaded module per test through ModuleTest. A resource is read by value here, so the
// tests can index and compare bytes without holding pointers into the module.
class ResourcesTest : public ModuleTest {
 protected:
  // A null pointer from the accessor becomes an empty vector, which is how the tests recognise a
  // resource that is absent. The type must be four letters, since the array holds them plus the
  // terminating NUL.
  std::vector<uint8_t> Get(const char (&type)[5], int16_t id) {
    const auto [bytes, size] = module_->Resource(FourCharCode(type), id);
    return bytes ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>{};
  }
};

// The top byte is widened before the shift because a value of 0x80 or more shifted by 24 would not
// fit an int. There is no bounds check: assert the size before calling.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}
// Codes are stored as little-endian numbers, so their letters stand in reverse in the bytes:
// "kind" is found as "dnik".
std::string Backwards(const char* code) { return {code[3], code[2], code[1], code[0]}; }

TEST_F(ResourcesTest, PropertyList) {
  const auto b = Get("PIPL", 16000);
  ASSERT_EQ(b.size(), 474u);
  EXPECT_EQ(b[0] | (b[1] << 8), 1);
  EXPECT_EQ(Le32(b, 2), 0u);
  EXPECT_EQ(Le32(b, 6), 16u);
  struct Property {
    const char* key;
    std::string data;
  };
  using namespace std::string_literals;
  // The s suffix keeps embedded NULs; a plain literal would end at the first one. The data adds up
  // to 208 bytes, which with 16 headers of 16 bytes and the 10 bytes before them gives the 474
  // asserted above.
  const Property properties[] = {
      {"kind", Backwards("Q7RF")},
      {"vers", "\x00\x00\x01\x00"s},
      {"name", "\x05Targa\x00\x00"s},
      {"znam", "\x2F$$$/QuorlPlugin/PIPLInfo/PluginName/Targa=Targa\x00\x00\x00\x00"s},
      {"wx86", "ENTRYPOINT1\x00\x00\x00\x00\x00"s},
      {"mode", "\x70\x00\x00\x00"s},
      {"fmTC", Backwards("TPIC") + Backwards("Q7RV")},
      {"RdTy", Backwards("TPIC") + "    "},
      {"WrTy", Backwards("TPIC") + "    "},
      {"RdEx", "TGA VDA ICB VST "},
      {"WrEx", "TGA VDA ICB VST "},
      {"fmtf", "\x3A\x00\x00\x00"s},
      {"mxsz", "\x30\x75\x30\x75"s},
      {"mxch", "\x00\x00\x01\x00\x01\x00\x04\x00"s + std::string(24, '\0')},
      {"hstm", "\x00\x00\x00\x00"s + Backwards("TrgF") + Backwards("null") + "\x80\x00"s +
                   std::string(6, '\0')},
      {"ffps", "\x01\x00\x00\x00"s},
  };
  // The properties start after a 2-byte word, a 4-byte zero and the 4-byte count. Each has vendor,
  // key, a zero and the data length, 4 bytes apiece, then the data.
  size_t at = 10;
  for (const Property& p : properties) {
    SCOPED_TRACE(p.key);
    ASSERT_LE(at + 16, b.size());
    EXPECT_EQ(std::string(b.begin() + at, b.begin() + at + 4), Backwards("Q7RV"));
    EXPECT_EQ(std::string(b.begin() + at + 4, b.begin() + at + 8), Backwards(p.key));
    EXPECT_EQ(Le32(b, at + 8), 0u);
    // Fatal on a mismatch, because this length places every later property.
    ASSERT_EQ(Le32(b, at + 12), p.data.size());
    // Padding counts towards the length: the name is 1 + 5 bytes and two NULs, 8 in all.
    EXPECT_EQ(Le32(b, at + 12) % 4, 0u);
    EXPECT_EQ(std::string(b.begin() + at + 16, b.begin() + at + 16 + p.data.size()), p.data);
    at += 16 + p.data.size();
  }
  EXPECT_EQ(at, b.size());
}

TEST_F(ResourcesTest, Terminology) {
  const auto b = Get("AETE", 128);
  ASSERT_EQ(b.size(), 282u);
  // Strings carry a length byte and no padding, so each offset below follows from the last: the 35
  // letters at 10 end at 46.
  auto text = [&](size_t at) {
    return std::string(b.begin() + at + 1, b.begin() + at + 1 + b[at]);
  };
  auto code = [&](size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); };
  auto word = [&](size_t at) { return b[at] | (b[at + 1] << 8); };
  EXPECT_EQ(word(0), 1);
  EXPECT_EQ(b[2], 1);
  EXPECT_EQ(b[3], 0);
  EXPECT_EQ(word(8), 1);
  EXPECT_EQ(text(10), "$$$/AETE/Common/Limnograf=Limnograf");
  EXPECT_EQ(b[46], 0);
  EXPECT_EQ(code(47), Backwards("LMNG"));
  EXPECT_EQ(word(57), 1);
  EXPECT_EQ(text(59), "$$$/QuorlPlugin/Targa/Name=Targa format");
  EXPECT_EQ(code(99), Backwards("TrgF"));
  // Three entries follow: the inheritance entry, the bit depth and the compression flag.
  EXPECT_EQ(word(104), 3);
  EXPECT_EQ(text(106), "$$$/private/AETE/Inheritance=<Inheritance>");
  EXPECT_EQ(code(149), Backwards("c@#^"));
  EXPECT_EQ(code(153), Backwards("Fmt "));
  EXPECT_EQ(word(158), 0x1000);
  EXPECT_EQ(text(160), "$$$/QuorlPlugin/Targa/BitDepth=Bit Depth");
  EXPECT_EQ(code(201), Backwards("BtDp"));
  EXPECT_EQ(code(205), Backwards("long"));
  EXPECT_EQ(word(210), 0x1000);
  EXPECT_EQ(text(212), "$$$/QuorlPlugin/Targa/RLECompression=RLE Compression");
  EXPECT_EQ(code(265), Backwards("Cmpr"));
  EXPECT_EQ(code(269), Backwards("bool"));
  EXPECT_EQ(word(274), 0x1000);
  EXPECT_EQ(word(276) + word(278) + word(280), 0);
}

TEST_F(ResourcesTest, DialogDescriptions) {
  for (int16_t id : {16000, 16001}) {
    const auto b = Get("EXVW", id);
    ASSERT_GT(b.size(), 3u) << id;
    EXPECT_EQ(b[0], 0xFD);
    EXPECT_EQ(b[1], 0xFF);
    EXPECT_EQ(b.back(), 0);
    // Together with the check of the last byte this proves that no NUL cuts the text short.
    EXPECT_EQ(std::count(b.begin(), b.end(), 0), 1) << "one closing NUL";
    EXPECT_EQ(std::count(b.begin(), b.end(), '\n'), 0) << "no line breaks";
  }
  EXPECT_TRUE(Get("EXVW", 16002).empty());
  EXPECT_TRUE(Get("PIPL", 1).empty());
}

TEST_F(ResourcesTest, TheHostFindsTheModuleThroughItsPropertyList) {
  const tgahost::Declaration& d = module_->declaration();
  EXPECT_EQ(d.name, "Targa");
  EXPECT_EQ(d.entryPoint, "ENTRYPOINT1");
  // The list stores 0x70, whose set bits are the second to fourth from the top; the host numbers
  // them 1 to 3, giving 14.
  EXPECT_EQ(d.modes, (1 << 1) | (1 << 2) | (1 << 3));
  EXPECT_EQ(d.readExtensions, (std::vector<std::string>{"TGA", "VDA", "ICB", "VST"}));
  EXPECT_EQ(d.writeExtensions, d.readExtensions);
  EXPECT_EQ(d.maxRows, 30000);
  EXPECT_EQ(d.maxColumns, 30000);
}

TEST(PropertyList, MalformedListsAreRefusedWithAReason) {
  std::vector<uint8_t> good(474);
  // The bytes are copied out, so nothing below points into the module opened inside the lambda.
  const auto [bytes, size] = [] {
    std::string error;
    auto m = tgahost::Module::Load(TARGA_MODULE_PATH, &error);
    EXPECT_NE(m, nullptr) << error;
    const auto r = m->Resource(FourCharCode("PIPL"), 16000);
    return std::pair<std::vector<uint8_t>, size_t>(
        std::vector<uint8_t>(r.first, r.first + r.second), r.second);
  }();
  tgahost::Declaration d;
  std::string error;
  // The unchanged list must parse first; otherwise a refusal below would not prove that the
  // changed byte caused it.
  ASSERT_TRUE(tgahost::ParsePropertyList(bytes.data(), size, &d, &error)) << error;
  struct Case {
    const char* what;
    std::vector<uint8_t> list;
    const char* reason;
  };
  // Offset 6 is the property count, 22 the first property's length and 26 the first byte of its
  // data. A count of 17 sends the parser past the end after the 16 real properties.
  auto with = [&](size_t at, uint8_t v) {
    auto b = bytes;
    b[at] = v;
    return b;
  };
  auto truncated = bytes;
  // Byte 300 is two bytes into the header of the "WrEx" property, which starts at 298.
  truncated.resize(300);
  const Case cases[] = {
      {"empty", {}, "missing"},
      {"cut short", truncated, "runs past"},
      {"another kind", with(26, 'X'), "not a file-format plug-in"},
      {"a length not a multiple of 4", with(22, 5), "bad length"},
      {"more properties than bytes", with(6, 17), "runs past"},
  };
  for (const Case& c : cases) {
    error.clear();
    EXPECT_FALSE(tgahost::ParsePropertyList(c.list.data(), c.list.size(), &d, &error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
}

}  // namespace
