// What a file says of itself, carried between TGA and PNG: the mapping of
// the extension area's fields to PNG chunks and back (gamma, dates, text that
// Latin-1 lacks or that does not fit), and the rewrite of a file the module
// wrote, checked by opening it through the module and by check.
#include "cli/metadata/Metadata.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cli/metadata/Losses.h"
#include "cli/metadata/Palette.h"
#include "cli/metadata/PngMetadata.h"
#include "cli/metadata/PngMetadataChunks.h"
#include "cli/metadata/StampImage.h"
#include "cli/metadata/TgaAdditions.h"
#include "cli/metadata/TgaRewrite.h"
#include "cli/png/PngDocument.h"
#include "format/Extension.h"
#include "format/Header.h"
#include "format/Pixels.h"
#include "format/Tables.h"
#include "host/Host.h"
#include "host/Module.h"
#include "inspect/Reading.h"
#include "inspect/StructureCheck.h"
#include "interface/FourCharCodes.h"
#include "interface/TargaDocumentInfo.h"
#include "support/CliPictures.h"
#include "support/FullTga.h"
#include "support/TgaBuilder.h"

namespace {

using namespace tgacli;
using tgatest::Bytes;
using tgatest::TempDir;

bool Said(const Losses& losses, const std::string& part) {
  for (const std::string& line : losses.lines())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

std::string Lines(const Losses& losses) {
  std::string s;
  for (const std::string& line : losses.lines()) s += line + "\n";
  return s;
}

// ---- the mapping -------------------------------------------------------------

TEST(Metadata, GammaBothWays) {
  struct Case {
    Fraction gamma;
    uint32_t chunk;
    Fraction back;
  };
  const Case cases[] = {
      {{22, 10}, 45455, {22, 10}},
      {{11, 5}, 45455, {22, 10}},
      {{10, 10}, 100000, {10, 10}},
      {{1, 1}, 100000, {10, 10}},
      {{18, 10}, 55556, {18, 10}},
      {{1, 2}, 200000, {5, 10}},
      {{65535, 1}, 2, {50000, 1}},
      {{1, 65535}, 0, {}},  // 6553500000 is past gAMA's range
      {{0, 10}, 0, {}},
      {{22, 0}, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GammaChunkOf(c.gamma), c.chunk) << c.gamma.numerator << "/" << c.gamma.denominator;
    if (c.chunk == 0) continue;
    Fraction back;
    ASSERT_TRUE(GammaOfChunk(c.chunk, &back)) << c.chunk;
    EXPECT_EQ(back, c.back) << c.chunk;
  }
  // Every chunk value a 16-bit fraction can give comes back as itself.
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    const Fraction f{static_cast<uint16_t>(1 + random() % 300),
                     static_cast<uint16_t>(1 + random() % 300)};
    const uint32_t chunk = GammaChunkOf(f);
    Fraction back;
    ASSERT_TRUE(GammaOfChunk(chunk, &back));
    EXPECT_EQ(GammaChunkOf(back), chunk);
  }
  Fraction none;
  EXPECT_FALSE(GammaOfChunk(0, &none));
  EXPECT_FALSE(GammaOfChunk(1, &none)) << "a gamma of 100000 has no 16-bit fraction";
}

TEST(Metadata, CreationTimesAreReadAsDates) {
  struct Case {
    const char* text;
    bool parsed;
    DateStamp date;
  };
  const Case cases[] = {
      {"Sat, 24 Mar 1990 10:00:00 GMT", true, {1990, 3, 24, 10, 0, 0}},
      {"24 Mar 1990 10:00 +0200", true, {1990, 3, 24, 8, 0, 0}},
      {"1990-03-24T10:00:05Z", true, {1990, 3, 24, 10, 0, 5}},
      {"1990-03-24 10:00:05", true, {1990, 3, 24, 10, 0, 5}},
      {"1990-03-24", true, {1990, 3, 24, 0, 0, 0}},
      {"2000-01-01T00:30:00+01:00", true, {1999, 12, 31, 23, 30, 0}},
      {"2024-02-28T23:00:00-02:00", true, {2024, 2, 29, 1, 0, 0}},
      {"1990-03-24T10:00:00.250Z", true, {1990, 3, 24, 10, 0, 0}},
      {"  1990-03-24T10:00:00Z \n", true, {1990, 3, 24, 10, 0, 0}},
      {"1990-13-24", false, {}},
      {"yesterday", false, {}},
      {"1990-03-24T10:00:00 Mars", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    DateStamp d;
    EXPECT_EQ(ParseCreationTime(c.text, &d), c.parsed) << c.text;
    if (c.parsed) {
      EXPECT_EQ(d, c.date) << c.text;
    }
  }
}

Metadata EveryField() {
  Metadata m;
  m.description = "Targa test \xC3\xA9";
  m.imageId = "Targa test \xE9";
  m.author = "Ann Author";
  m.comment = "First line\n  indented line\n\nlast line";
  m.jobName = "Job \xC3\x85";
  m.software = "Targa tests";
  m.softwareVersion = 213;
  m.versionLetter = 'b';
  m.date = DateStamp{2024, 2, 29, 13, 14, 15};
  m.jobTime = JobTime{1, 2, 3};
  m.aspect = {4, 3};
  m.gamma = {22, 10};
  return m;
}

TEST(Metadata, TgaFieldsGoToPngChunksAndComeBack) {
  const Metadata m = EveryField();
  Losses losses;
  const PngMetadata png = PngMetadataOf(m, 0, &losses);
  EXPECT_TRUE(losses.empty()) << Lines(losses);
  auto text = [&png](const std::string& key) {
    for (const PngText& t : png.texts)
      if (t.keyword == key) return t.text;
    return std::string("(none)");
  };
  EXPECT_EQ(text("Description"), m.description);
  EXPECT_EQ(text("Author"), "Ann Author");
  EXPECT_EQ(text("Comment"), m.comment);
  EXPECT_EQ(text("Job Name"), m.jobName);
  EXPECT_EQ(text("Job Time"), "1:02:03");
  EXPECT_EQ(text("Software"), "Targa tests 2.13b");
  for (const PngText& t : png.texts) EXPECT_FALSE(t.international) << t.keyword;
  ASSERT_TRUE(png.time);
  EXPECT_EQ(png.time->year, 2024);
  EXPECT_EQ(png.time->day, 29);
  EXPECT_EQ(png.time->second, 15);
  EXPECT_EQ(png.gamma, 45455u);
  ASSERT_TRUE(png.physical);
  EXPECT_EQ(png.physical->x, 3u) << "pixels per unit are the inverse of a pixel's width";
  EXPECT_EQ(png.physical->y, 4u);
  EXPECT_EQ(png.physical->unit, 0);

  Losses back;
  const Metadata again = MetadataOfPng(png, &back);
  EXPECT_TRUE(back.empty()) << Lines(back);
  EXPECT_EQ(again.description, m.description);
  EXPECT_EQ(again.author, m.author);
  EXPECT_EQ(again.comment, m.comment);
  EXPECT_EQ(again.jobName, m.jobName);
  EXPECT_EQ(again.software, m.software);
  EXPECT_EQ(again.softwareVersion, 213);
  EXPECT_EQ(again.versionLetter, 'b');
  EXPECT_EQ(again.date, m.date);
  EXPECT_EQ(again.jobTime, m.jobTime);
  EXPECT_EQ(again.aspect, m.aspect);
  EXPECT_EQ(again.gamma, m.gamma);
}

TEST(Metadata, WhatAPngHasNoPlaceForIsSaid) {
  Metadata m;
  m.keyColor = 0x80FF4020;
  m.colorCorrection.assign(tgaformat::kColorCorrectionBytes, 1);
  m.stamp = Stamp{Stamp::Kind::Gray, 2, 1, false, {1, 2}};
  m.developerFields = {{7000, {'a'}}, {1, {}}};
  m.imageId = std::string("ID\0\0junk", 8);
  m.date = DateStamp{1990, 13, 40, 0, 0, 0};
  m.gamma = {1, 65535};
  Losses losses;
  const PngMetadata png = PngMetadataOf(m, 100, &losses);
  EXPECT_TRUE(Said(losses, "key colour (0x80FF4020)")) << Lines(losses);
  EXPECT_TRUE(Said(losses, "colour-correction table"));
  EXPECT_TRUE(Said(losses, "postage stamp (2 x 1)"));
  EXPECT_TRUE(Said(losses, "tags 7000 and 1 have no place"));
  EXPECT_TRUE(Said(losses, "image resources (100 bytes"));
  EXPECT_TRUE(Said(losses, "after its first NUL"));
  EXPECT_TRUE(Said(losses, "the date stamp 1990-13-40"));
  EXPECT_TRUE(Said(losses, "the gamma 1/65535"));
  EXPECT_EQ(losses.lines().size(), 8u) << Lines(losses);
  EXPECT_FALSE(png.time);
  EXPECT_EQ(png.gamma, 0u);
  // Said once each, however often.
  Losses twice;
  PngMetadataOf(m, 100, &twice);
  twice.Add(losses);
  EXPECT_EQ(twice.lines(), losses.lines());
}

TEST(Metadata, WhatATgaFileHasNoPlaceForIsSaid) {
  PngMetadata png;
  png.texts = {{"Title", "a title", false},
               {"Author", "Ann", false},
               {"Author", "Bob", false},
               {"Comment", "one", false},
               {"Comment", "two", true},
               {"Job Time", "10 minutes", false},
               {"Creation Time", "1990-03-24T10:00:00Z", false}};
  png.time = PngTime{2001, 2, 3, 4, 5, 6};
  png.gamma = 1;
  png.physical = PngPhysical{2835, 5670, 1};
  Losses losses;
  const Metadata m = MetadataOfPng(png, &losses);
  EXPECT_EQ(m.author, "Ann");
  EXPECT_EQ(m.comment, "one\ntwo");
  EXPECT_EQ(m.date, (DateStamp{2001, 2, 3, 4, 5, 6})) << "tIME wins over a Creation Time text";
  EXPECT_EQ(m.aspect, (Fraction{2, 1}));
  EXPECT_FALSE(m.jobTime);
  EXPECT_TRUE(Said(losses, "the 'Title' text has no place")) << Lines(losses);
  EXPECT_TRUE(Said(losses, "a second 'Author' text"));
  EXPECT_TRUE(Said(losses, "Job Time text '10 minutes'"));
  EXPECT_TRUE(Said(losses, "Creation Time text '1990-03-24T10:00:00Z' is not kept"));
  EXPECT_TRUE(Said(losses, "gAMA of 1"));
  EXPECT_TRUE(Said(losses, "2835 x 5670 pixels per metre) has no place in a TGA file; its pixel"));
  EXPECT_EQ(losses.lines().size(), 6u) << Lines(losses);
  // Without tIME, the Creation Time text gives the date.
  png.time.reset();
  Losses none;
  EXPECT_EQ(MetadataOfPng(png, &none).date, (DateStamp{1990, 3, 24, 10, 0, 0}));
  // A Software text that ends in no version is all name.
  for (const char* software : {"GIMP 2.10.34", "Paint 1.5", "2.00"}) {
    PngMetadata p;
    p.texts = {{"Software", software, false}};
    Losses l;
    const Metadata s = MetadataOfPng(p, &l);
    if (std::string(software) == "2.00") {
      EXPECT_EQ(s.software, "");
      EXPECT_EQ(s.softwareVersion, 200);
    } else {
      EXPECT_EQ(s.software, software);
      EXPECT_EQ(s.softwareVersion, 0);
    }
  }
}

TEST(Metadata, ChunksBothWays) {
  PngMetadata m;
  m.texts = {{"Author", "J\xC3\xBCrgen", false}, {"Comment", "\xE6\x9D\x8E", true}};
  m.time = PngTime{2024, 2, 29, 13, 14, 15};
  m.gamma = 45455;
  m.physical = PngPhysical{3, 4, 0};
  const std::vector<PngChunk> chunks = MetadataChunks(m);
  std::vector<std::string> types;
  for (const PngChunk& c : chunks) types.push_back(std::string(c.type.data(), 4));
  EXPECT_EQ(types, (std::vector<std::string>{"gAMA", "pHYs", "tIME", "tEXt", "iTXt"}));
  EXPECT_EQ(chunks[3].data,
            (std::vector<uint8_t>{'A', 'u', 't', 'h', 'o', 'r', 0, 'J', 0xFC, 'r', 'g', 'e', 'n'}))
      << "tEXt is Latin-1";
  PngMetadata back;
  std::string why;
  for (const PngChunk& c : chunks)
    ASSERT_TRUE(AddMetadataChunk(c.type.data(), c.data.data(), c.data.size(), 1 << 20, &back, &why))
        << std::string(c.type.data(), 4) << ": " << why;
  ASSERT_EQ(back.texts.size(), 2u);
  EXPECT_EQ(back.texts[0].text, "J\xC3\xBCrgen");
  EXPECT_FALSE(back.texts[0].international);
  EXPECT_EQ(back.texts[1].text, "\xE6\x9D\x8E");
  EXPECT_TRUE(back.texts[1].international);
  ASSERT_TRUE(back.time);
  EXPECT_EQ(back.time->year, 2024);
  EXPECT_EQ(back.time->second, 15);
  EXPECT_EQ(back.gamma, 45455u);
  ASSERT_TRUE(back.physical);
  EXPECT_EQ(back.physical->y, 4u);
  EXPECT_TRUE(AddMetadataChunk("bKGD", nullptr, 0, 0, &back, &why)) << "other chunks add nothing";
}

TEST(Metadata, CompressedTextIsInflatedToItsBound) {
  auto compressed = [](const std::string& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<uint8_t> z(size);
    compress(z.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
             static_cast<uLong>(text.size()));
    z.resize(size);
    return z;
  };
  auto chunk = [](const std::string& head, const std::vector<uint8_t>& tail) {
    std::vector<uint8_t> d(head.begin(), head.end());
    d.insert(d.end(), tail.begin(), tail.end());
    return d;
  };
  const std::string text(5000, 'z');
  const std::vector<uint8_t> z = compressed(text);
  PngMetadata m;
  std::string why;
  // zTXt: keyword, NUL, method 0; iTXt: keyword, NUL, flag 1, method 0, two empty fields.
  const std::vector<uint8_t> ztxt = chunk(std::string("Comment\0\0", 9), z);
  const std::vector<uint8_t> itxt = chunk(std::string("Comment\0\1\0\0\0", 12), z);
  ASSERT_TRUE(AddMetadataChunk("zTXt", ztxt.data(), ztxt.size(), 5000, &m, &why)) << why;
  ASSERT_TRUE(AddMetadataChunk("iTXt", itxt.data(), itxt.size(), 5000, &m, &why)) << why;
  ASSERT_EQ(m.texts.size(), 2u);
  EXPECT_EQ(m.texts[0].text, text);
  EXPECT_EQ(m.texts[1].text, text);
  struct Bad {
    const char* type;
    std::vector<uint8_t> data;
    const char* why;
  };
  std::vector<uint8_t> cut = ztxt;
  cut.resize(cut.size() - 4);
  PngMetadata none;
  EXPECT_FALSE(AddMetadataChunk("zTXt", ztxt.data(), ztxt.size(), 4999, &none, &why));
  EXPECT_EQ(why, "its text inflates to more than the 4999 bytes the command reads of a chunk");
  EXPECT_FALSE(AddMetadataChunk("iTXt", itxt.data(), itxt.size(), 4999, &none, &why));
  EXPECT_TRUE(none.empty());
  const Bad bad[] = {
      {"zTXt", cut, "damaged"},
      {"zTXt", chunk(std::string("Comment\0\1", 9), z), "compression method"},
      {"iTXt", chunk(std::string("Comment\0\2\0\0\0", 12), z), "compression"},
      {"iTXt", chunk(std::string("Comment\0\0\0en", 12), {}), "not ended"},
      {"tEXt", chunk(std::string("\0text", 5), {}), "no keyword"},
      {"tEXt", chunk(std::string(80, 'k'), {0}), "no keyword"},
      {"tEXt", chunk("no NUL at all", {}), "no keyword"},
      {"tIME", {1, 2, 3}, "holds 3 bytes where it should hold 7"},
      {"pHYs", {}, "holds 0 bytes"},
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(AddMetadataChunk(b.type, b.data.data(), b.data.size(), 1 << 20, &none, &why))
        << b.type << " " << b.why;
    EXPECT_NE(why.find(b.why), std::string::npos) << why;
    EXPECT_TRUE(none.empty());
  }
}

TEST(Metadata, TextIsFittedToLatin1Fields) {
  Losses losses;
  EXPECT_EQ(FitLatin1("J\xC3\xBCrgen \xE6\x9D\x8E", 40, "the Author text", &losses), "J\xFCrgen ?");
  EXPECT_TRUE(Said(losses, "the Author text has characters Latin-1 lacks")) << Lines(losses);
  EXPECT_EQ(losses.lines().size(), 1u);
  Losses cut;
  EXPECT_EQ(FitLatin1(std::string(45, 'x'), 40, "the Job Name text", &cut), std::string(40, 'x'));
  EXPECT_TRUE(Said(cut, "the Job Name text is cut to the 40 characters")) << Lines(cut);
  Losses fits;
  EXPECT_EQ(FitLatin1(std::string(40, 'x'), 40, "x", &fits), std::string(40, 'x'));
  EXPECT_TRUE(fits.empty());

  // Comments: lines at newlines, a long one over the next, cut after four.
  Losses wrap;
  const auto lines = CommentLines("short\r\n" + std::string(100, 'w') + "\n\nend\n", &wrap);
  EXPECT_EQ(lines[0], "short");
  EXPECT_EQ(lines[1], std::string(80, 'w'));
  EXPECT_EQ(lines[2], std::string(20, 'w'));
  EXPECT_EQ(lines[3], "");
  EXPECT_TRUE(Said(wrap, "go on over the next")) << Lines(wrap);
  EXPECT_TRUE(Said(wrap, "cut to the extension area's 4 lines")) << "'end' has no line left";
  Losses four;
  const auto kept = CommentLines("a\n\nc\nd\n", &four);
  EXPECT_EQ(kept[1], "");
  EXPECT_EQ(kept[3], "d");
  EXPECT_TRUE(four.empty()) << Lines(four);
}

tgaformat::Header WrittenHeader(uint8_t type, uint8_t depth) {
  tgaformat::Header h{};
  h.imageType = type;
  h.pixelDepth = depth;
  h.width = 3;
  h.height = 2;
  h.imageDescriptor = depth == 16 ? 1 : depth == 32 ? 8 : 0;
  return h;
}

TEST(Metadata, TheAttributesTypeIsWhatIsTrueOfTheOutput) {
  struct Case {
    uint8_t type, depth;
    int planes, source;
    uint8_t written;
  };
  const Case cases[] = {
      {3, 8, 1, 3, 0},  {1, 8, 1, 4, 0},   {2, 24, 4, 3, 0}, {10, 24, 3, -1, 0},
      {2, 16, 3, 2, 3}, {2, 32, 3, 0, 3},  {2, 32, 4, 0, 1}, {2, 32, 4, 2, 2},
      {2, 32, 4, 4, 4}, {2, 32, 4, -1, 3}, {2, 32, 4, 9, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AttributesTypeOf(WrittenHeader(c.type, c.depth), c.planes, c.source), c.written)
        << int{c.type} << "/" << int{c.depth} << " planes " << c.planes << " source " << c.source;
}

TEST(Metadata, APngsFieldsBecomeAnExtensionArea) {
  Metadata m = EveryField();
  m.imageId.clear();
  m.description = std::string(300, 'd');
  m.author = std::string(50, 'a');
  Losses losses;
  const TgaAdditions a = AdditionsFor(m, WrittenHeader(2, 32), 4, &losses);
  EXPECT_EQ(a.imageId, std::string(255, 'd'));
  EXPECT_TRUE(Said(losses, "the Description text (the image ID) is cut to the 255"))
      << Lines(losses);
  EXPECT_TRUE(Said(losses, "the Author text is cut to the 40"));
  ASSERT_TRUE(a.extension);
  const tgaformat::ExtensionFields x = tgaformat::ParseExtension(a.extension->data());
  auto text = [](const tgaformat::TextField& t) {
    return std::string(reinterpret_cast<const char*>(t.bytes.data), t.Length());
  };
  EXPECT_EQ(x.size, 495);
  EXPECT_EQ(text(x.author), std::string(40, 'a'));
  EXPECT_EQ(text(x.comments[1]), "  indented line");
  EXPECT_EQ(text(x.comments[3]), "last line");
  EXPECT_EQ(text(x.jobName), "Job \xC5");
  EXPECT_EQ(text(x.software), "Targa tests");
  EXPECT_EQ(x.softwareVersion, 213);
  EXPECT_EQ(x.versionLetter, 'b');
  EXPECT_EQ(x.year, 2024);
  EXPECT_EQ(x.second, 15);
  EXPECT_EQ(x.jobMinutes, 2);
  EXPECT_EQ(x.aspectNumerator, 4);
  EXPECT_EQ(x.gammaDenominator, 10);
  EXPECT_EQ(x.attributesType, 3);
  // Nothing but a description: an image ID, no extension area.
  Metadata idOnly;
  idOnly.description = "just a name";
  Losses none;
  const TgaAdditions b = AdditionsFor(idOnly, WrittenHeader(2, 24), 3, &none);
  EXPECT_EQ(b.imageId, "just a name");
  EXPECT_FALSE(b.extension);
  EXPECT_TRUE(AdditionsFor(Metadata{}, WrittenHeader(2, 24), 3, &none).empty());
}

TEST(Metadata, PostageStampsBothWaysInEveryOrder) {
  // A 3 x 2 stamp of 24-bit pixels, stored bottom-up.
  const Bytes stored = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6};
  Stamp s;
  std::string why;
  ASSERT_TRUE(tgacli::DecodeStamp(stored.data(), 3, 2, 2, 24, 0x00, &s, &why)) << why;
  EXPECT_EQ(s.pixels[0], 4) << "the top row is stored last";
  EXPECT_EQ(s.pixels[4 * 5], 3);
  EXPECT_EQ(s.pixels[3], 255);
  // Written top-down and right to left, and read back: the same stamp.
  for (uint8_t descriptor : {0x00, 0x10, 0x20, 0x30}) {
    for (uint8_t depth : {16, 24, 32}) {
      tgaformat::Header h = WrittenHeader(2, depth);
      h.imageDescriptor = descriptor;
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(EncodeStamp(s, h, &bytes, &why)) << why;
      ASSERT_EQ(bytes.size(), tgaformat::PostageStampBytes({3, 2}, depth));
      Stamp back;
      ASSERT_TRUE(tgacli::DecodeStamp(bytes.data() + 2, 3, 2, 2, depth, descriptor, &back, &why));
      if (depth == 16) {
        EXPECT_EQ(back.pixels[0], tgaformat::Expand5(4 >> 3));
        EXPECT_EQ(tgaformat::ReadLe16(bytes.data() + 2) & 0x8000, 0x8000) << "the attribute bit";
      } else {
        EXPECT_EQ(back.pixels, s.pixels) << int{descriptor} << "/" << int{depth};
      }
    }
  }
  // A stamp of another kind than the picture is not written.
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(EncodeStamp(s, WrittenHeader(3, 8), &bytes, &why));
  EXPECT_FALSE(tgacli::DecodeStamp(stored.data(), 3, 2, 3, 16, 0, &s, &why));
  EXPECT_NE(why.find("16-bit grayscale"), std::string::npos) << why;
}

// ---- the rewrite of a file the module wrote -----------------------------------

class Rewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    module_ = tgahost::Module::Load(TARGA_MODULE_PATH, &error);
    ASSERT_TRUE(module_) << error;
  }

  // The document of a TGA or PNG file.
  tgahost::Document Open(const std::string& path) {
    tgahost::Document doc;
    if (path.size() > 4 && path.substr(path.size() - 4) == ".png") {
      std::string error;
      EXPECT_TRUE(DocumentFromPng(path, &doc, &error)) << error;
      return doc;
    }
    const int fd = open(path.c_str(), O_RDONLY);
    tgahost::Host host(*module_);
    std::string hostError;
    EXPECT_EQ(host.Open(fd, &doc, &hostError), 0) << path << " " << hostError;
    close(fd);
    return doc;
  }

  // What the module writes for `doc` at `depth` (RGB), run-length or raw.
  Bytes Save(tgahost::Document& doc, int depth, bool rle) {
    TempDir dir;
    const std::string path = dir.File("m.tga");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    tgahost::Host host(*module_);
    tgahost::ScriptingStore store;
    if (doc.mode == 3) {
      store.entries.push_back({kKeyBitDepth, false, depth});
      store.entries.push_back({kKeyCompression, true, rle ? 1 : 0});
    }
    store.dialogMode() = 0;
    host.optionsHook = [rle](HostFormatRecord& record) -> int16_t {
      static_cast<TargaDocumentInfo*>(*record.documentInfo)->saveCompressed = rle ? 1 : 0;
      return 0;
    };
    EXPECT_EQ(host.Save(fd, &doc, &store), 0);
    close(fd);
    return tgatest::ReadFileBytes(path);
  }

  std::unique_ptr<tgahost::Module> module_;
};

// A run-length row's packets, decoded by themselves: where they end.
size_t PacketsOfOneRow(const Bytes& f, size_t at, uint32_t width, uint32_t bytesPerPixel) {
  for (uint32_t pixels = 0; pixels < width;) {
    const uint8_t header = f.at(at);
    const uint32_t count = (header & 0x7F) + 1u;
    at += 1 + ((header & 0x80) ? 1 : count) * bytesPerPixel;
    pixels += count;
    EXPECT_LE(pixels, width) << "a packet crosses the row's end";
  }
  return at;
}

TEST_F(Rewrite, TheFileTheModuleWroteCarriesEverythingAndStillOpens) {
  TempDir dir;
  // The stamp of each kind, for the picture of each kind.
  const Stamp rgb{
      Stamp::Kind::Rgb, 2, 2, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
  const Stamp gray{Stamp::Kind::Gray, 3, 1, false, {7, 8, 9}};
  const Stamp indexed{Stamp::Kind::Indexed, 1, 2, false, {200, 3}};
  struct Case {
    const char* name;
    tgacli::PngKind kind;
    int depth;
    bool rle;
    size_t idLength;
    bool resources;
  };
  const Case cases[] = {
      {"rgb-24-raw", tgacli::PngKind::Rgb, 24, false, 255, false},
      {"rgb-24-rle", tgacli::PngKind::Rgb, 24, true, 1, true},
      {"rgb-16-rle", tgacli::PngKind::Rgb, 16, true, 30, false},
      {"rgba-32-raw", tgacli::PngKind::Rgba, 32, false, 0, true},
      {"rgba-32-rle", tgacli::PngKind::Rgba, 32, true, 7, false},
      {"gray-rle", tgacli::PngKind::Gray, 8, true, 12, true},
      {"palette-raw", tgacli::PngKind::Palette, 8, false, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = tgatest::MakePng(dir, std::string(c.name) + ".png", c.kind, 37, 9);
    tgahost::Document doc = Open(png);
    if (c.resources) {
      doc.imageResources = {'8', 'B', 'I', 'M', 1, 2, 3};
      doc.hasImageResources = true;
    }
    const Bytes written = Save(doc, c.depth, c.rle);
    const std::string path = dir.File(std::string(c.name) + ".tga");
    tgatest::WriteFileBytes(path, written);
    const tgahost::Document before = Open(path);

    const tgaformat::Header header = tgaformat::ParseHeader(written.data());
    TgaAdditions add;
    add.imageId = std::string(c.idLength, 'I');
    tgatest::ExtensionFields fields;
    fields.attributesType = AttributesTypeOf(header, doc.planes, -1);
    const Bytes ext = tgatest::ExtensionBytes(fields);
    add.extension.emplace();
    std::copy(ext.begin(), ext.end(), add.extension->begin());
    add.colorCorrection.resize(tgaformat::kColorCorrectionBytes);
    for (size_t i = 0; i < add.colorCorrection.size(); ++i)
      add.colorCorrection[i] = static_cast<uint8_t>(i * 7);
    const Stamp& stamp = doc.mode == 3 ? rgb : doc.mode == 1 ? gray : indexed;
    std::string why;
    ASSERT_TRUE(EncodeStamp(stamp, header, &add.postageStamp, &why)) << why;
    add.scanLineTable = true;
    add.developerFields = {{7000, {'a', 'b', 'c'}}, {1, {}}, {20, {'x'}}};

    const int fd = open(path.c_str(), O_RDWR);
    Losses losses;
    std::string error;
    ASSERT_TRUE(RewriteWrittenTga(fd, add, &losses, &error)) << error;
    close(fd);
    EXPECT_TRUE(losses.empty()) << Lines(losses);

    // The module opens the same picture.
    const tgahost::Document after = Open(path);
    EXPECT_EQ(after.pixels, before.pixels);
    EXPECT_EQ(std::vector<uint8_t>(after.red, after.red + 256),
              std::vector<uint8_t>(before.red, before.red + 256));
    // Without the module's own, the carried field with tag 20 is the first
    // and so the image resources.
    EXPECT_EQ(after.imageResources, c.resources ? doc.imageResources : Bytes{'x'});

    // check passes it: nothing but the module's own attribute bits for gray
    // and indexed pictures.
    tgacli::InputFile input;
    ASSERT_TRUE(input.Open(path, &error)) << error;
    const TgaReading reading = ReadTga(input.reader());
    ASSERT_TRUE(reading.factsRead);
    const StructureReport report = CheckStructure(input.reader(), reading);
    for (const Problem& p : report.problems)
      EXPECT_EQ(p.kind, ProblemKind::AttributeBits) << p.message;

    // What it carries, where the footer and the extension area say.
    const FileFacts& f = reading.facts;
    const Bytes bytes = tgatest::ReadFileBytes(path);
    EXPECT_EQ(f.imageId, add.imageId);
    ASSERT_TRUE(f.developer);
    const auto& entries = f.developer->entries;
    ASSERT_EQ(entries.size(), c.resources ? 4u : 3u);
    size_t e = 0;
    if (c.resources) {
      EXPECT_EQ(entries[0].tag, 20);
      EXPECT_EQ(Bytes(bytes.begin() + entries[0].offset,
                      bytes.begin() + entries[0].offset + entries[0].size),
                doc.imageResources);
      e = 1;
    }
    EXPECT_EQ(entries[e].tag, 7000);
    EXPECT_EQ(Bytes(bytes.begin() + entries[e].offset, bytes.begin() + entries[e].offset + 3),
              (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(entries[e + 1].size, 0u);
    EXPECT_EQ(entries[e + 2].tag, 20);
    ASSERT_TRUE(f.extension && f.extension->complete);
    const ExtensionArea& x = *f.extension;
    EXPECT_EQ(x.author.text, "Ann Author");
    EXPECT_EQ(x.CommentText(), "First line\n  indented line\n\nlast line");
    EXPECT_EQ(x.keyColor, 0x80FF4020u);
    EXPECT_EQ(x.attributesType, fields.attributesType);
    EXPECT_EQ(Bytes(bytes.begin() + x.colorCorrectionOffset,
                    bytes.begin() + x.colorCorrectionOffset + tgaformat::kColorCorrectionBytes),
              add.colorCorrection);
    Stamp back;
    ASSERT_TRUE(tgacli::DecodeStamp(bytes.data() + x.postageStampOffset + 2,
                                    bytes[x.postageStampOffset], bytes[x.postageStampOffset + 1],
                                    header.imageType, header.pixelDepth, header.imageDescriptor,
                                    &back, &why));
    std::vector<uint8_t> want = stamp.pixels;
    if (c.depth == 24)
      for (size_t i = 3; i < want.size(); i += 4) want[i] = 255;
    if (c.depth != 16) {
      EXPECT_EQ(back.pixels, want);
    }
    // Each entry of the scan-line table is where its row starts.
    const uint32_t rowBytes = tgaformat::RowBytes(header);
    const uint32_t dataAt = tgaformat::ImageDataOffset(tgaformat::ParseHeader(bytes.data()));
    size_t next = dataAt;
    for (uint32_t row = 0; row < header.height; ++row) {
      const uint32_t start = tgaformat::ReadLe32(&bytes[x.scanLineOffset + 4 * row]);
      EXPECT_EQ(start, next) << row;
      next = c.rle ? PacketsOfOneRow(bytes, start, header.width,
                                     tgaformat::PixelBytes(header.pixelDepth))
                   : start + rowBytes;
    }
    EXPECT_EQ(next, f.developer->offset) << "the rows end where the developer area starts";
  }
}

TEST_F(Rewrite, NothingToAddLeavesTheModulesFile) {
  TempDir dir;
  tgahost::Document doc = Open(tgatest::MakePng(dir, "p.png", tgacli::PngKind::Rgb, 5, 4));
  const Bytes written = Save(doc, 24, true);
  tgatest::WriteFileBytes(dir.File("m.tga"), written);
  const int fd = open(dir.File("m.tga").c_str(), O_RDWR);
  Losses losses;
  std::string error;
  EXPECT_TRUE(RewriteWrittenTga(fd, TgaAdditions{}, &losses, &error));
  close(fd);
  EXPECT_EQ(tgatest::ReadFileBytes(dir.File("m.tga")), written);
  // A file that is not the module's is refused, not rewritten.
  tgatest::WriteFileBytes(dir.File("other.tga"), tgatest::BuildTga({}, {}, {1, 2, 3}));
  const int other = open(dir.File("other.tga").c_str(), O_RDWR);
  TgaAdditions add;
  add.imageId = "x";
  EXPECT_FALSE(RewriteWrittenTga(other, add, &losses, &error));
  close(other);
  EXPECT_NE(error.find("not as it writes them"), std::string::npos) << error;
}

}  // namespace

namespace {

// ---- indexed files' own palette, and the postage stamp ------------------------

// The file read as the command reads it.
TgaReading Read(const std::string& path) {
  tgacli::InputFile input;
  std::string error;
  EXPECT_TRUE(input.Open(path, &error)) << error;
  return ReadTga(input.reader());
}

TEST_F(Rewrite, AnIndexedFilesOwnPaletteIsTheColoursTheModuleOpens) {
  TempDir dir;
  const tgatest::Picture picture = tgatest::TestPicture(11, 7, 5);
  struct Case {
    const char* name;
    uint8_t entrySize;
    uint16_t first, length;
  };
  // Maps short of the indices the pictures use (their blue bytes), from
  // index 0 and from further on, of every entry size.
  const Case cases[] = {{"short-24", 24, 0, 64},
                        {"from-10-16", 16, 10, 20},
                        {"from-200-15", 15, 200, 56},
                        {"full-32", 32, 0, 256},
                        {"one-24", 24, 255, 1}};
  std::vector<std::string> files;
  for (const Case& c : cases) {
    tgatest::Encoding e;
    e.imageType = 1;
    e.depth = 8;
    e.mapEntrySize = c.entrySize;
    e.mapFirst = c.first;
    Bytes f = tgatest::EncodeTga(picture, e);
    // A map of `length` entries: the header says so, and the file holds them.
    tgaformat::Header h = tgaformat::ParseHeader(f.data());
    const uint32_t entryBytes = tgaformat::PixelBytesRoundedUp(c.entrySize);
    const uint32_t stored = tgaformat::ColorMapBytes(h);
    h.colorMapLength = c.length;
    uint8_t head[tgaformat::kHeaderBytes];
    tgaformat::HeaderBytes(h, head);
    std::copy(head, head + sizeof head, f.begin());
    f.erase(f.begin() + tgaformat::kHeaderBytes + c.length * entryBytes,
            f.begin() + tgaformat::kHeaderBytes + stored);
    files.push_back(dir.File(std::string(c.name) + ".tga"));
    tgatest::WriteFileBytes(files.back(), f);
  }
  const std::string corpus = tgatest::CorpusDir();
  if (!corpus.empty())
    for (const char* peer :
         {"/image-rs/tests/images/tga/testsuite/ccm8.tga",
          "/image-rs/tests/images/tga/testsuite/ucm8.tga", "/pillow/Tests/images/p_16.tga",
          "/pillow/Tests/images/tga/common/200x32_p_bl_raw.tga"})
      files.push_back(corpus + peer);
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    tgahost::Document doc = Open(path);
    ASSERT_EQ(doc.mode, 2);
    const TgaReading reading = Read(path);
    const tgaformat::Header& h = reading.facts.header;
    tgahost::PixelBytes stored = doc.pixels;
    const uint32_t entries =
        PaletteEntries(h, 255 - *std::min_element(doc.pixels.begin(), doc.pixels.end()));
    const std::vector<uint8_t> palette =
        UnreverseIndexed(stored, doc.red, doc.green, doc.blue, entries);
    EXPECT_EQ(palette.size(), size_t{entries} * 3);
    EXPECT_EQ(entries,
              std::min<uint32_t>(256, std::max<uint32_t>(h.colorMapFirst + h.colorMapLength,
                                                         HighestIndex(stored) + 1u)));
    // Each pixel keeps the colour the module opened it to.
    for (size_t i = 0; i < stored.size(); ++i) {
      const uint8_t host = doc.pixels[i];
      ASSERT_EQ(stored[i], 255 - host);
      ASSERT_EQ(palette[stored[i] * 3], doc.red[host]) << i;
      ASSERT_EQ(palette[stored[i] * 3 + 1], doc.green[host]) << i;
      ASSERT_EQ(palette[stored[i] * 3 + 2], doc.blue[host]) << i;
    }
    // The same palette from the file's own map through format/, black
    // outside it.
    EXPECT_EQ(FilePalette(reading.facts, entries), palette);
    for (uint32_t v = 0; v < h.colorMapFirst && v < entries; ++v)
      EXPECT_EQ(palette[v * 3] | palette[v * 3 + 1] | palette[v * 3 + 2], 0) << v;
  }
  // The stored indices are those of the file: the pictures' blue bytes.
  tgahost::Document doc = Open(files[1]);
  UnreverseIndexed(doc.pixels, doc.red, doc.green, doc.blue, 256);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      ASSERT_EQ(doc.pixels[static_cast<size_t>(y) * picture.width + x], picture.At(x, y)[0]);
  // A 32-bit map's alpha, through format/, up to its last entry below 255.
  const TgaReading full = Read(files[3]);
  const std::vector<uint8_t> alpha = FileTransparency(full.facts, 256);
  ASSERT_FALSE(alpha.empty());
  for (uint8_t a : alpha) EXPECT_EQ(a, 0x77);
  EXPECT_TRUE(FileTransparency(Read(files[0]).facts, 256).empty()) << "24-bit entries have none";
}

TEST(Metadata, PeersPostageStampsAreTheirPicturesInSmall) {
  const std::string corpus = tgatest::CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "the peer corpus (../shared/corpus) is not here";
  TempDir dir;
  for (const char* name :
       {"/image-rs/tests/images/tga/testsuite/cbw8.tga",
        "/image-rs/tests/images/tga/testsuite/ccm8.tga",
        "/image-rs/tests/images/tga/testsuite/ctc24.tga",
        "/image-rs/tests/images/tga/testsuite/ubw8.tga",
        "/image-rs/tests/images/tga/testsuite/utc16.tga",
        "/image-rs/tests/images/tga/testsuite/utc32.tga", "/pillow/Tests/images/p_16.tga"}) {
    const std::string path = corpus + name;
    SCOPED_TRACE(path);
    tgacli::InputFile input;
    std::string error;
    ASSERT_TRUE(input.Open(path, &error)) << error;
    const TgaReading reading = ReadTga(input.reader());
    Metadata m;
    Losses losses;
    ASSERT_TRUE(ReadTgaMetadata(input.reader(), reading.facts, &m, &losses));
    EXPECT_TRUE(losses.empty()) << Lines(losses);
    ASSERT_TRUE(m.stamp);
    std::vector<uint8_t> transparency;
    const PngImage stamp =
        PngOfStamp(*m.stamp, reading.facts, m.attributesType, AlphaMode::Auto, &transparency);
    const std::vector<uint8_t> small = ToRgba(stamp);
    const std::vector<uint8_t> whole = tgatest::RgbaOfTga(path);
    ASSERT_FALSE(whole.empty());
    const uint32_t w = reading.facts.header.width, h = reading.facts.header.height;
    // The stamps of these files sample their pictures at every other pixel.
    for (uint32_t y = 0; y < stamp.height; ++y)
      for (uint32_t x = 0; x < stamp.width; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(small[(y * stamp.width + x) * 4 + c],
                    whole[((y * h / stamp.height) * w + x * w / stamp.width) * 4 + c])
              << x << "," << y;
  }
}

}  // namespace
