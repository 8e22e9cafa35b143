// What a file says of itself, through the command: TGA to TGA keeps the
// image ID, the extension area and its tables, and the developer fields, and
// the file written still opens and passes check; every step that loses
// something says so, once, and not under -q.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/metadata/Metadata.h"
#include "cli/png/Png.h"
#include "cli/png/PngChunks.h"
#include "format/Extension.h"
#include "format/Header.h"
#include "format/Pixels.h"
#include "host/Host.h"
#include "host/Module.h"
#include "support/CliPictures.h"
#include "support/CliRun.h"
#include "support/CommandRun.h"
#include "support/FullTga.h"
#include "support/Pictures.h"
#include "support/TgaBuilder.h"

namespace {

using namespace tgatest;
using Leaves = std::map<std::string, std::string>;

// The leaves of the one file's report, without "files[0]."
Leaves OneFile(const Leaves& all) {
  const std::string prefix = "files[0].";
  Leaves one;
  for (const auto& [key, value] : all)
    if (key.compare(0, prefix.size(), prefix) == 0) one[key.substr(prefix.size())] = value;
  return one;
}

Leaves InfoOf(const std::string& path) {
  const CommandRun run = RunTarga({"info", "--json", path});
  Leaves leaves;
  std::string error;
  EXPECT_TRUE(ParseJson(run.out, &leaves, &error)) << error << run.out;
  return OneFile(leaves);
}

// The leaves under `prefix` but those of `except`.
Leaves Under(const Leaves& all, const std::string& prefix, const std::vector<std::string>& except) {
  Leaves some;
  for (const auto& [key, value] : all) {
    if (key.compare(0, prefix.size(), prefix) != 0) continue;
    bool left = false;
    for (const std::string& e : except) left = left || key == prefix + e;
    if (!left) some[key] = value;
  }
  return some;
}

// What an extension area says, but where its parts lie and what the
// attributes type says (it says what is true of each file).
const std::vector<std::string> kWhere = {"offset",
                                         "size",
                                         "colourCorrectionOffset",
                                         "scanLineOffset",
                                         "postageStamp.offset",
                                         "attributesType",
                                         "attributesTypeName",
                                         "declaredSize",
                                         "endsAtDeveloperDirectory"};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// check passes the file: no error, no warning.
void ExpectChecked(const std::string& path) {
  const CommandRun run = RunTarga({"check", "--strict", path});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out.find(": warning: "), std::string::npos) << run.out;
}

TEST(CliMetadata, TgaToTgaCarriesEveryAreaAndTheFileStillOpensAndChecks) {
  TempDir dir;
  const FullTga full = BuildFullTga();
  const std::string in = dir.File("full.tga");
  WriteFileBytes(in, full.bytes);
  const Leaves source = InfoOf(in);
  const std::vector<uint8_t> picture = RgbaOfTga(in);
  ASSERT_FALSE(picture.empty());
  struct Case {
    std::vector<std::string> flags;
    int depth;
    const char* attributesType;  // true of the output
  };
  const Case cases[] = {
      {{}, 32, "3"},
      {{"--no-rle"}, 32, "3"},
      {{"--depth", "24"}, 24, "0"},
      {{"--depth", "16"}, 16, "3"},
      {{"--rle", "--depth", "32"}, 32, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    const std::string out = dir.File("out.tga");
    std::vector<std::string> args = {"convert", "-y", in, "--output-file", out};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const CommandRun run = RunTarga(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ExpectChecked(out);
    const Leaves written = InfoOf(out);
    EXPECT_EQ(written.at("module.code"), "0") << "the module opens it";
    EXPECT_EQ(written.at("header.pixelDepth"), std::to_string(c.depth));
    EXPECT_EQ(written.at("header.imageId"), source.at("header.imageId"));
    EXPECT_EQ(Under(written, "extension.", kWhere), Under(source, "extension.", kWhere));
    EXPECT_EQ(written.at("extension.attributesType"), c.attributesType);
    EXPECT_EQ(written.at("developer.tags[0].tag"), "20") << "the module's image resources first";
    EXPECT_EQ(written.at("developer.tags[0].size"), "5");
    EXPECT_EQ(written.at("developer.tags[1].tag"), "7000");
    EXPECT_EQ(written.at("developer.tags[1].size"), "3");
    // The same picture as the module opens from the source.
    const std::vector<uint8_t> back = RgbaOfTga(out);
    ASSERT_EQ(back.size(), picture.size());
    for (size_t i = 0; i < back.size(); ++i) {
      const uint8_t want = c.depth == 16 && i % 4 != 3   ? tgaformat::Expand5(picture[i] >> 3)
                           : c.depth != 32 && i % 4 == 3 ? 255
                                                         : picture[i];
      ASSERT_EQ(back[i], want) << i;
    }
    // The tables' bytes: the colour-correction table as it stands, the
    // stamp at the output's depth.
    const Bytes f = ReadFileBytes(out);
    const uint32_t cc = std::stoul(written.at("extension.colourCorrectionOffset"));
    EXPECT_EQ(Bytes(f.begin() + cc, f.begin() + cc + tgaformat::kColorCorrectionBytes),
              Bytes(full.bytes.begin() + full.colorCorrection,
                    full.bytes.begin() + full.colorCorrection + tgaformat::kColorCorrectionBytes));
    const uint32_t stamp = std::stoul(written.at("extension.postageStamp.offset"));
    const tgaformat::Header h = tgaformat::ParseHeader(f.data());
    tgacli::Stamp small, original;
    std::string why;
    ASSERT_TRUE(tgacli::DecodeStamp(&f[stamp + 2], 2, 1, h.imageType, h.pixelDepth,
                                    h.imageDescriptor, &small, &why))
        << why;
    ASSERT_TRUE(tgacli::DecodeStamp(&full.bytes[full.postageStamp + 2], 2, 1, 10, 32, 0x28,
                                    &original, &why));
    if (c.depth == 32) {
      EXPECT_EQ(small.pixels, original.pixels);
    }
    EXPECT_NE(written.at("extension.scanLineOffset"), "0");
  }
}

TEST(CliMetadata, InPlaceThroughStandardOutputAndInABatchTheSame) {
  TempDir dir;
  const std::string in = dir.File("full.tga");
  WriteFileBytes(in, BuildFullTga().bytes);
  ASSERT_EQ(RunTarga({"convert", in, dir.File("file.tga"), "--no-rle"}).exitCode, 0);
  CliCall call({"convert", in, "-", "--to", "tga", "--no-rle"});
  call.stdoutFile = dir.File("piped.tga");
  const CliResult piped = RunCli(call);
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(ReadFileBytes(dir.File("piped.tga")), ReadFileBytes(dir.File("file.tga")));
  // So does a batch's job.
  ASSERT_EQ(RunTarga({"convert", in, "--to", "tga", "-o", dir.File("out"), "--no-rle"}).exitCode,
            0);
  EXPECT_EQ(ReadFileBytes(dir.File("out/full.tga")), ReadFileBytes(dir.File("file.tga")));
  // A re-encode in place keeps what it says too.
  ASSERT_EQ(RunTarga({"convert", in, in, "--no-rle"}).exitCode, 0);
  EXPECT_EQ(ReadFileBytes(in), ReadFileBytes(dir.File("file.tga")));
  ExpectChecked(in);
}

// The peers' files that say something of themselves (an image ID or a
// footer): each re-encoded keeps it, opens to the same picture, and passes
// check as far as the source did.
TEST(CliMetadata, PeersFilesKeepWhatTheySay) {
  const auto corpus = CorpusFiles();
  if (corpus.empty()) GTEST_SKIP() << "the peer corpus (../shared/corpus) is not here";
  std::string error;
  const auto module = tgahost::Module::Load(TARGA_MODULE_PATH, &error);
  ASSERT_TRUE(module) << error;
  auto open = [&module](const std::string& path, tgahost::Document* doc) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    tgahost::Host host(*module);
    const int16_t result = host.Open(fd, doc);
    close(fd);
    return result;
  };
  TempDir dir;
  struct Carried {
    std::string name, source, written;  // the files, and their info as JSON
  };
  std::vector<Carried> carried;
  std::vector<std::string> reports;
  for (const auto& [name, bytes] : corpus) {
    const std::string in = CorpusDir() + "/" + name;
    const bool footer =
        bytes.size() >= 26 && std::string(bytes.end() - 18, bytes.end() - 2) == "TRUEVISION-XFILE";
    tgahost::Document before;
    if ((bytes.empty() || (bytes[0] == 0 && !footer)) || open(in, &before) != 0) continue;
    SCOPED_TRACE(name);
    const std::string out = dir.File(std::to_string(carried.size()) + ".tga");
    const CommandRun run = RunTarga({"convert", "-y", in, "--output-file", out});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    tgahost::Document after;
    ASSERT_EQ(open(out, &after), 0);
    EXPECT_EQ(after.pixels, before.pixels);
    // No error, and no warning the source does not have.
    const CommandRun was = RunTarga({"check", in});
    const CommandRun is = RunTarga({"check", out});
    EXPECT_EQ(is.exitCode, 0) << is.out;
    for (size_t at = is.out.find(": warning: "); at != std::string::npos;
         at = is.out.find(": warning: ", at + 1)) {
      const size_t id = is.out.find(" [", at);
      const std::string kind = is.out.substr(id, is.out.find('\n', id) - id);
      EXPECT_NE(was.out.find(kind), std::string::npos) << is.out;
    }
    carried.push_back({name, in, out});
    reports.push_back(RunTarga({"info", "--json", in}).out);
    reports.push_back(RunTarga({"info", "--json", out}).out);
  }
  std::vector<std::string> errors;
  const std::vector<Leaves> infos = ParseJsonTexts(reports, &errors);
  ASSERT_EQ(infos.size(), reports.size());
  for (size_t i = 0; i < carried.size(); ++i) {
    SCOPED_TRACE(carried[i].name);
    const Leaves source = OneFile(infos[2 * i]);
    const Leaves written = OneFile(infos[2 * i + 1]);
    EXPECT_EQ(written.at("header.imageId"), source.at("header.imageId"));
    if (source.count("extension.complete") && source.at("extension.complete") == "true") {
      std::vector<std::string> except = kWhere;
      except.insert(except.end(), {"postageStamp", "postageStamp.width", "postageStamp.height"});
      EXPECT_EQ(Under(written, "extension.", except), Under(source, "extension.", except));
    }
  }
  EXPECT_GE(carried.size(), 10u);
}

TEST(CliMetadata, WhatCannotBeCarriedIsSaidOnce) {
  TempDir dir;
  // A stamp and a developer field that lie outside the file, and a
  // colour-correction table that runs past its end.
  FullTga full = BuildFullTga();
  const uint32_t ext = full.extension;
  auto put32 = [&full](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) full.bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(ext + 486, 0x7FFFFF00);                                      // the stamp
  put32(ext + 482, static_cast<uint32_t>(full.bytes.size() - 100));  // the table
  put32(full.developerDirectory + 2 + 2, 0x7FFFFF00);                // field 7000
  const std::string in = dir.File("damaged.tga");
  WriteFileBytes(in, full.bytes);
  const CommandRun run = RunTarga({"convert", in, dir.File("out.tga")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Count(run.err, "note: "), 3u) << run.err;
  EXPECT_EQ(Count(run.err, "the postage stamp at offset 2147483392 lies outside the file"), 1u)
      << run.err;
  EXPECT_EQ(Count(run.err, "the colour-correction table"), 1u);
  EXPECT_EQ(Count(run.err, "the developer field with tag 7000"), 1u);
  ExpectChecked(dir.File("out.tga"));
  const Leaves written = InfoOf(dir.File("out.tga"));
  EXPECT_EQ(written.at("extension.colourCorrectionOffset"), "null");
  EXPECT_EQ(written.count("extension.postageStamp.offset"), 0u);
  EXPECT_EQ(written.at("developer.count"), "1") << "the image resources alone";
  // -q says none of it.
  const CommandRun quiet =
      RunTarga({"-q", "convert", "-y", in, "--output-file", dir.File("out.tga")});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST(CliMetadata, LossesOfThePictureAreSaid) {
  TempDir dir;
  // RGBA whose alpha is not all 255, saved at 24 and 16 bits.
  const std::string rgba = MakePng(dir, "rgba.png", tgacli::PngKind::Rgba, 20, 6);
  for (const char* depth : {"24", "16"}) {
    const CommandRun run =
        RunTarga({"save", "-y", rgba, "--output-file", dir.File("d.tga"), "--depth", depth});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(
        Count(run.err, "note: the alpha is not saved at " + std::string(depth) + " bits per pixel"),
        1u)
        << run.err;
  }
  // --alpha drop asks for it: nothing to say.
  EXPECT_EQ(
      RunTarga({"convert", "-y", rgba, "--output-file", dir.File("d.tga"), "--alpha", "drop"}).err,
      "");
  // A 16-bit file whose attribute bits differ, opened and re-encoded.
  TgaHeader h;
  h.width = 3;
  h.pixelDepth = 16;
  h.descriptor = 1;
  const std::string sixteen = dir.File("sixteen.tga");
  WriteFileBytes(sixteen, BuildTga(h, {}, {0x1F, 0x80, 0x1F, 0x00, 0xE0, 0x83}));
  for (const std::string out : {"s.png", "s.tga"}) {
    const CommandRun run = RunTarga({"convert", "-y", sixteen, "--output-file", dir.File(out)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Count(run.err, "attribute bits differ"), 1u) << run.err;
  }
  // Premultiplied colours kept without their alpha.
  ExtensionFields premultiplied;
  premultiplied.attributesType = 4;
  WriteFileBytes(dir.File("pre.tga"), BuildFullTga(premultiplied).bytes);
  const CommandRun pre = RunTarga(
      {"convert", "-y", dir.File("pre.tga"), "--output-file", dir.File("p.tga"), "--depth", "24"});
  ASSERT_EQ(pre.exitCode, 0) << pre.err;
  EXPECT_EQ(Count(pre.err, "premultiplied"), 1u) << pre.err;
  EXPECT_EQ(InfoOf(dir.File("p.tga")).at("extension.attributesType"), "0");
  const CommandRun kept =
      RunTarga({"convert", "-y", dir.File("pre.tga"), "--output-file", dir.File("p.tga")});
  EXPECT_EQ(Count(kept.err, "premultiplied"), 0u) << "32 bits keep them with their alpha";
  EXPECT_EQ(InfoOf(dir.File("p.tga")).at("extension.attributesType"), "4");
}

}  // namespace

namespace {

TEST(CliStamp, WritesThePostageStampOrSaysThereIsNone) {
  TempDir dir;
  const std::string full = dir.File("full.tga");
  WriteFileBytes(full, BuildFullTga().bytes);
  // The full file's stamp: 2 x 1 pixels of 32 bits, stored top-down.
  const std::string out = dir.File("stamp.png");
  CommandRun run = RunTarga({"stamp", full, out});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  tgacli::PngImage png;
  std::string error;
  ASSERT_TRUE(tgacli::ReadPng(out, &png, &error)) << error;
  EXPECT_EQ(png.width, 2u);
  EXPECT_EQ(png.height, 1u);
  EXPECT_EQ(png.kind, tgacli::PngKind::Rgba);
  EXPECT_EQ(tgacli::ToRgba(png), (std::vector<uint8_t>{3, 2, 1, 0xFF, 6, 5, 4, 0x7F}));
  run = RunTarga({"stamp", "--alpha", "drop", "-y", full, "--output-file", out});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(tgacli::ReadPng(out, &png, &error)) << error;
  EXPECT_EQ(png.kind, tgacli::PngKind::Rgb);
  // The rules of every output: no glob replaces a picture it names, and a
  // file there already is replaced with -y only, kept with -n.
  const Bytes before = ReadFileBytes(out);
  run = RunTarga({"stamp", "-y", full, out});
  EXPECT_EQ(run.exitCode, 2) << "two names whose second is a picture";
  EXPECT_NE(run.err.find("is a picture already (a PNG file) and is not replaced"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("write over it with: targa stamp " + full + " --output-file " + out),
            std::string::npos)
      << run.err;
  run = RunTarga({"stamp", full, "--output-file", out});
  EXPECT_EQ(run.exitCode, 2) << "no person to ask";
  EXPECT_NE(run.err.find("give -y to replace it"), std::string::npos) << run.err;
  run = RunTarga({"stamp", "-n", full, "--output-file", out});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.err.find("exists; kept (-n)"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFileBytes(out), before);
  EXPECT_EQ(RunTarga({"stamp", "-y", full, dir.File("notes.txt")}).exitCode, 2)
      << "a PNG's name is asked for";
  EXPECT_EQ(RunTarga({"stamp", full, dir.File("a.png"), dir.File("b.png")}).exitCode, 2);
  EXPECT_EQ(RunTarga({"stamp", full, dir.File("a.png"), "--output-file", out}).exitCode, 2);
  EXPECT_EQ(RunTarga({"stamp", full, dir.File("stamp.tga")}).exitCode, 2) << "a PNG is written";
  EXPECT_EQ(RunTarga({"stamp", full}).exitCode, 2);
  // Standard output.
  CliCall call({"stamp", full, "-", "--alpha", "drop"});
  call.stdoutFile = dir.File("piped.png");
  ASSERT_EQ(RunCli(call).exitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir.File("piped.png")), before);
  // Files without one: exit 1, the reason said, nothing written.
  struct None {
    Bytes file;
    const char* said;
  };
  FullTga outside = BuildFullTga();
  for (int i = 0; i < 4; ++i) outside.bytes[outside.extension + 486 + i] = i == 3 ? 0x70 : 0;
  ExtensionFields noStamp;
  noStamp.postageStampOffset = 0;
  FullTga without = BuildFullTga(noStamp);
  for (int i = 0; i < 4; ++i) without.bytes[without.extension + 486 + i] = 0;
  const None none[] = {
      {BuildTga({}, {}, {1, 2, 3}), "it has no postage stamp: it has no extension area"},
      {without.bytes, "it has no postage stamp"},
      {outside.bytes, "the postage stamp at offset 1879048192 lies outside the file"},
  };
  for (const None& n : none) {
    WriteFileBytes(dir.File("none.tga"), n.file);
    run = RunTarga({"stamp", dir.File("none.tga"), dir.File("none.png")});
    EXPECT_EQ(run.exitCode, 1) << n.said;
    EXPECT_EQ(run.err, "targa: " + dir.File("none.tga") + ": " + n.said + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("none.png")));
  }
}

TEST(CliStamp, ThePeersStampsOfEveryKind) {
  const std::string corpus = CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "the peer corpus (../shared/corpus) is not here";
  TempDir dir;
  struct Peer {
    const char* name;
    tgacli::PngKind kind;
  };
  for (const Peer& p : {Peer{"cbw8", tgacli::PngKind::Gray}, Peer{"ccm8", tgacli::PngKind::Palette},
                        Peer{"utc16", tgacli::PngKind::Rgb}, Peer{"ctc24", tgacli::PngKind::Rgb},
                        Peer{"utc32", tgacli::PngKind::Rgb}}) {
    SCOPED_TRACE(p.name);
    const std::string in = corpus + "/image-rs/tests/images/tga/testsuite/" + p.name + ".tga";
    const CommandRun run = RunTarga({"stamp", in, dir.File(std::string(p.name) + ".png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    tgacli::PngImage png;
    std::string error;
    ASSERT_TRUE(tgacli::ReadPng(dir.File(std::string(p.name) + ".png"), &png, &error)) << error;
    EXPECT_EQ(png.kind, p.kind) << "utc32 says its fourth bytes hold nothing (attributes type 2)";
    EXPECT_EQ(png.width, 64u);
    EXPECT_EQ(png.height, 64u);
    // Every other pixel of the picture, as the module opens it.
    const std::vector<uint8_t> small = tgacli::ToRgba(png), whole = RgbaOfTga(in);
    for (uint32_t y = 0; y < 64; ++y)
      for (uint32_t x = 0; x < 64; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(small[(y * 64 + x) * 4 + c], whole[((2 * y) * 128 + 2 * x) * 4 + c]);
  }
}

// A colour map whose entries have no bits takes no bytes: the stamp of such a
// file is written with the black its palette has no colour for, and nothing
// is read where the map has no bytes (the sanitized build catches a read
// through an empty map).
TEST(CliStamp, AnIndexedStampOverAMapOfNoBytes) {
  TempDir dir;
  TgaHeader h;
  h.imageType = 1;
  h.colorMapType = 1;
  h.colorMapLength = 4;
  h.colorMapEntrySize = 0;
  h.width = 2;
  h.pixelDepth = 8;
  Bytes file = BuildTga(h, {}, {1, 2});
  ExtensionFields e;
  e.postageStampOffset = static_cast<uint32_t>(file.size() + 495);
  const uint32_t extension = static_cast<uint32_t>(file.size());
  Append(file, ExtensionBytes(e));
  Append(file, {2, 1, 0, 3});
  Append(file, FooterBytes(extension, 0));
  WriteFileBytes(dir.File("nobits.tga"), file);
  const CommandRun run = RunTarga({"stamp", dir.File("nobits.tga"), dir.File("nobits.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  tgacli::PngImage png;
  std::string error;
  ASSERT_TRUE(tgacli::ReadPng(dir.File("nobits.png"), &png, &error)) << error;
  EXPECT_EQ(png.kind, tgacli::PngKind::Palette);
  EXPECT_EQ(Bytes(png.pixels.begin(), png.pixels.end()), (Bytes{0, 3}));
  EXPECT_EQ(png.palette, Bytes(4 * 3, 0));
}

}  // namespace

namespace {

// An indexed file of `width` x 1 with `indices`, a map of 24- or 32-bit
// entries from `first` whose entry k is (k, 2k, 3k, alpha 4k).
Bytes IndexedFile(const Bytes& indices, uint16_t first, uint16_t length, uint8_t entrySize) {
  TgaHeader h;
  h.imageType = 1;
  h.colorMapType = 1;
  h.colorMapFirst = first;
  h.colorMapLength = length;
  h.colorMapEntrySize = entrySize;
  h.width = static_cast<uint16_t>(indices.size());
  h.pixelDepth = 8;
  Bytes map;
  for (uint32_t k = 0; k < length; ++k) {
    map.insert(map.end(),
               {static_cast<uint8_t>(3 * k), static_cast<uint8_t>(2 * k), static_cast<uint8_t>(k)});
    if (entrySize == 32) map.push_back(static_cast<uint8_t>(4 * k));
  }
  return BuildTga(h, map, indices, true);
}

TEST(CliMetadata, IndexedFilesOpenToTheirOwnPalette) {
  TempDir dir;
  std::string error;
  const auto module = tgahost::Module::Load(TARGA_MODULE_PATH, &error);
  ASSERT_TRUE(module) << error;
  struct Case {
    const char* name;
    Bytes indices;
    uint16_t first, length;
    size_t entries;  // in the PNG's palette
  };
  const Case cases[] = {
      {"map of 64", {0, 1, 17, 63}, 0, 64, 64},
      {"map from 10, indices outside it", {10, 5, 29, 40}, 10, 20, 41},
      {"map past 255", {0, 255}, 200, 100, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.File("indexed.tga");
    WriteFileBytes(in, IndexedFile(c.indices, c.first, c.length, 24));
    ASSERT_EQ(RunTarga({"open", "-y", in, "--output-file", dir.File("out.png")}).exitCode, 0);
    tgacli::PngImage png;
    ASSERT_TRUE(tgacli::ReadPng(dir.File("out.png"), &png, &error)) << error;
    ASSERT_EQ(png.kind, tgacli::PngKind::Palette);
    EXPECT_EQ(png.palette.size(), c.entries * 3);
    EXPECT_EQ(Bytes(png.pixels.begin(), png.pixels.end()), c.indices) << "as the file stores them";
    for (uint32_t v = 0; v < c.first && v < c.entries; ++v)
      EXPECT_EQ(png.palette[v * 3] | png.palette[v * 3 + 1] | png.palette[v * 3 + 2], 0) << v;
    // The colours the module opens.
    tgahost::Document doc;
    const int fd = open(in.c_str(), O_RDONLY);
    tgahost::Host host(*module);
    ASSERT_EQ(host.Open(fd, &doc), 0);
    close(fd);
    for (size_t i = 0; i < c.indices.size(); ++i) {
      const uint8_t host = doc.pixels[i];
      EXPECT_EQ(png.palette[png.pixels[i] * 3], doc.red[host]) << i;
      EXPECT_EQ(png.palette[png.pixels[i] * 3 + 1], doc.green[host]) << i;
      EXPECT_EQ(png.palette[png.pixels[i] * 3 + 2], doc.blue[host]) << i;
    }
  }
  // The module's own indexed files: 256 entries, reversed, the same colours.
  tgacli::PngImage four;
  four.kind = tgacli::PngKind::Palette;
  four.width = 4;
  four.height = 1;
  four.pixels.assign({0, 1, 2, 3});
  four.palette = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  ASSERT_TRUE(tgacli::WritePng(dir.File("four.png"), four, &error)) << error;
  ASSERT_EQ(RunTarga({"save", dir.File("four.png"), dir.File("four.tga")}).exitCode, 0);
  ASSERT_EQ(RunTarga({"open", dir.File("four.tga"), dir.File("back.png")}).exitCode, 0);
  tgacli::PngImage back;
  ASSERT_TRUE(tgacli::ReadPng(dir.File("back.png"), &back, &error)) << error;
  EXPECT_EQ(back.palette.size(), 256u * 3);
  EXPECT_EQ(Bytes(back.pixels.begin(), back.pixels.end()), (Bytes{255, 254, 253, 252}));
  EXPECT_EQ(tgacli::ToRgba(back), tgacli::ToRgba(four));
}

TEST(CliMetadata, AColourMapsAlphaIsKeptAsTransparency) {
  TempDir dir;
  const std::string in = dir.File("alpha.tga");
  WriteFileBytes(in, IndexedFile({1, 2, 9}, 0, 10, 32));
  // Without keep, said; with it, tRNS from the file's own map.
  CommandRun run = RunTarga({"open", in, dir.File("a.png")});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(Count(run.err, "note: the colour map's alpha"), 1u) << run.err;
  std::string error;
  tgacli::PngImage png;
  ASSERT_TRUE(tgacli::ReadPng(dir.File("a.png"), &png, &error)) << error;
  EXPECT_EQ(png.kind, tgacli::PngKind::Palette) << "no tRNS: no alpha";
  run = RunTarga({"open", in, dir.File("k.png"), "--alpha", "keep"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(tgacli::ReadPng(dir.File("k.png"), &png, &error)) << error;
  const std::vector<uint8_t> rgba = tgacli::ToRgba(png);
  EXPECT_EQ(rgba, (std::vector<uint8_t>{1, 2, 3, 4, 2, 4, 6, 8, 9, 18, 27, 36}));
}

}  // namespace

namespace {

// The files the rewrite makes are read by the peers as the module reads
// them: the image ID, the developer fields and the extension area moved
// nothing they look at.
TEST(CliMetadata, PeersReadTheFilesItRewrites) {
  if (access("/usr/bin/python3", X_OK) != 0 || access("/usr/bin/convert", X_OK) != 0 ||
      std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
    GTEST_SKIP() << "Pillow (python3-pil) or ImageMagick is not installed";
  TempDir dir, out;
  WriteFileBytes(dir.File("full.tga"), BuildFullTga().bytes);
  std::vector<std::pair<std::string, std::vector<std::string>>> jobs;
  for (const char* depth : {"16", "24", "32"})
    jobs.push_back({dir.File("full.tga"), {"--depth", depth, "--no-rle"}});
  jobs.push_back({dir.File("full.tga"), {"--rle"}});
  if (const std::string corpus = CorpusDir(); !corpus.empty())
    for (const char* name : {"cbw8", "ccm8", "ucm8", "utc16"})
      jobs.push_back({corpus + "/image-rs/tests/images/tga/testsuite/" + name + ".tga", {}});
  for (size_t i = 0; i < jobs.size(); ++i) {
    const std::string name = out.File("rewritten" + std::to_string(i));
    std::vector<std::string> args = {"convert", jobs[i].first, name + ".tga"};
    args.insert(args.end(), jobs[i].second.begin(), jobs[i].second.end());
    ASSERT_EQ(RunTarga(args).exitCode, 0);
    const std::vector<uint8_t> rgba = RgbaOfTga(name + ".tga");
    ASSERT_FALSE(rgba.empty());
    WriteFileBytes(name + ".rgba", rgba);
  }
  const std::string command =
      "/usr/bin/python3 " + std::string(TARGA_SOURCE_DIR) + "/tests/interop.py " + out.path();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace

namespace {

tgacli::PngChunk ChunkOf(const char* type, const std::string& data) {
  tgacli::PngChunk c;
  std::memcpy(c.type.data(), type, 4);
  c.data.assign(data.begin(), data.end());
  return c;
}

std::string Deflated(const std::string& text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string z(size, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
           static_cast<uLong>(text.size()));
  z.resize(size);
  return z;
}

// A PNG of `kind` with `before` chunks after IHDR and `after` ones after the
// image data.
std::string PngWith(const TempDir& dir, const std::string& name, tgacli::PngKind kind,
                    const std::vector<tgacli::PngChunk>& before,
                    const std::vector<tgacli::PngChunk>& after = {}) {
  tgacli::PngImage png;
  png.kind = kind;
  png.width = 3;
  png.height = 2;
  png.pixels.assign(size_t{6} * tgacli::PngChannels(kind), 100);
  if (kind == tgacli::PngKind::Palette) png.palette.assign(256 * 3, 50);
  tgacli::PngWriting how;
  how.before = before;
  how.after = after;
  std::string error;
  EXPECT_TRUE(tgacli::WritePng(dir.File(name), png, &error, how)) << error;
  return dir.File(name);
}

TEST(CliMetadata, TgaToPngAndBackCarriesTheFields) {
  TempDir dir;
  WriteFileBytes(dir.File("full.tga"), BuildFullTga().bytes);
  const CommandRun open = RunTarga({"convert", dir.File("full.tga"), dir.File("full.png")});
  ASSERT_EQ(open.exitCode, 0) << open.err;
  // What a PNG has no place for, each once.
  for (const char* lost :
       {"the key colour (0x80FF4020)", "the colour-correction table", "the postage stamp (2 x 1)",
        "the developer field with tag 7000", "the host's image resources (5 bytes"})
    EXPECT_EQ(Count(open.err, lost), 1u) << lost << "\n" << open.err;
  EXPECT_EQ(Count(open.err, "note: "), 5u) << open.err;
  // Peers read the chunks as written.
  if (access("/usr/bin/pngcheck", X_OK) == 0) {
    const std::string check = "/usr/bin/pngcheck -q " + dir.File("full.png");
    EXPECT_EQ(std::system(check.c_str()), 0);
  }
  if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0) {
    const std::string script = "/usr/bin/python3 -c \"from PIL import Image; i = Image.open('" +
                               dir.File("full.png") +
                               "'); assert i.info['Author'] == 'Ann Author'; "
                               "assert i.info['Software'] == 'Targa tests 2.13b'; "
                               "assert i.info['Job Name'] == 'Job \\u00c5'; "
                               "assert abs(i.info['gamma'] - 0.45455) < 1e-6; "
                               "assert i.info['aspect'] == (3, 4)\"";
    EXPECT_EQ(std::system(script.c_str()), 0) << script;
  }
  // And back: every field a PNG carries.
  const CommandRun save = RunTarga({"convert", dir.File("full.png"), dir.File("back.tga")});
  ASSERT_EQ(save.exitCode, 0) << save.err;
  EXPECT_EQ(save.err, "");
  ExpectChecked(dir.File("back.tga"));
  const Leaves source = InfoOf(dir.File("full.tga")), back = InfoOf(dir.File("back.tga"));
  EXPECT_EQ(back.at("header.imageId"), source.at("header.imageId"));
  for (const char* field :
       {"author", "comments", "date", "jobName", "jobTime.hours", "jobTime.minutes",
        "jobTime.seconds", "software", "softwareVersion", "pixelAspectRatio.numerator",
        "pixelAspectRatio.denominator", "gammaRatio.numerator", "gammaRatio.denominator"})
    EXPECT_EQ(back.at(std::string("extension.") + field),
              source.at(std::string("extension.") + field))
        << field;
  EXPECT_EQ(back.at("extension.attributesType"), "3");
  // -q says nothing of it.
  EXPECT_EQ(
      RunTarga({"-q", "convert", "-y", dir.File("full.tga"), "--output-file", dir.File("full.png")})
          .err,
      "");
}

TEST(CliMetadata, APngsTextIsFittedToTheExtensionArea) {
  TempDir dir;
  const std::string latin = std::string(50, 'a');
  const std::string comment = std::string(100, 'c') + "\nsecond\nthird\nfourth\nfifth";
  const std::string png =
      PngWith(dir, "text.png", tgacli::PngKind::Rgb,
              {ChunkOf("tEXt", std::string("Author\0", 7) + latin),
               ChunkOf("iTXt", std::string("Job Name\0\0\0\0\0", 13) + "J\xC3\xB6"
                                                                       "b \xE6\x9D\x8E"),
               ChunkOf("zTXt", std::string("Comment\0\0", 9) + Deflated(comment)),
               ChunkOf("tEXt", std::string("Title\0A title", 13)),
               ChunkOf("tEXt", std::string("Creation Time\0"
                                           "1999-12-31T23:00:00-02:00",
                                           39)),
               ChunkOf("pHYs", std::string("\0\0\x0b\x13\0\0\x16\x26\x01", 9))});
  const CommandRun run = RunTarga({"save", png, dir.File("text.tga")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (const char* said : {"the Author text is cut to the 40 characters",
                           "the Job Name text has characters Latin-1 lacks",
                           "the comment's lines longer than 80 characters go on",
                           "the comment is cut to the extension area's 4 lines",
                           "the 'Title' text has no place in a TGA file",
                           "(2835 x 5670 pixels per metre) has no place"})
    EXPECT_EQ(Count(run.err, said), 1u) << said << "\n" << run.err;
  EXPECT_EQ(Count(run.err, "note: "), 6u) << run.err;
  const Leaves info = InfoOf(dir.File("text.tga"));
  EXPECT_EQ(info.at("extension.author"), "\"" + std::string(40, 'a') + "\"");
  EXPECT_EQ(info.at("extension.jobName"),
            "\"J\xC3\xB6"
            "b ?\"");
  EXPECT_EQ(info.at("extension.commentLines[0]"), "\"" + std::string(80, 'c') + "\"");
  EXPECT_EQ(info.at("extension.commentLines[1]"), "\"" + std::string(20, 'c') + "\"");
  EXPECT_EQ(info.at("extension.commentLines[3]"), "\"third\"");
  EXPECT_EQ(info.at("extension.date"), "\"2000-01-01 01:00:00\"") << "Creation Time, in UTC";
  EXPECT_EQ(info.at("extension.pixelAspectRatio.numerator"), "2");
  EXPECT_EQ(info.at("extension.pixelAspectRatio.denominator"), "1");
  ExpectChecked(dir.File("text.tga"));
}

TEST(CliMetadata, ChunksAfterTheImageDataOnEitherPath) {
  TempDir dir;
  const std::vector<tgacli::PngChunk> after = {
      ChunkOf("tIME", std::string("\x07\xd0\x01\x02\x03\x04\x05", 7)),
      ChunkOf("tEXt", std::string("Creation Time\0"
                                  "1990-03-24T10:00:00Z",
                                  34)),
      ChunkOf("zTXt", std::string("Author\0\0", 8) + Deflated("Ann After")),
      ChunkOf("gAMA", std::string("\0\0\xb1\x8f", 4))};
  // RGB is read on the command's own path where the build has it; a palette
  // through libpng.
  for (const tgacli::PngKind kind : {tgacli::PngKind::Rgb, tgacli::PngKind::Palette}) {
    const std::string png = PngWith(dir, "after.png", kind, {}, after);
    const CommandRun run = RunTarga({"save", "-y", png, "--output-file", dir.File("after.tga")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Count(run.err,
                    "the Creation Time text '1990-03-24T10:00:00Z' is not kept: the date "
                    "stamp comes from tIME"),
              1u)
        << run.err;
    const Leaves info = InfoOf(dir.File("after.tga"));
    EXPECT_EQ(info.at("extension.author"), "\"Ann After\"");
    EXPECT_EQ(info.at("extension.date"), "\"2000-01-02 03:04:05\"");
    EXPECT_EQ(info.at("extension.gammaRatio.numerator"), "22");
  }
  // A chunk of text past the command's bound refuses the file by name, where
  // it lies after the image data too.
  const std::string huge(9u << 20, 'x');
  const std::string big =
      PngWith(dir, "big.png", tgacli::PngKind::Rgb, {},
              {ChunkOf("zTXt", std::string("Comment\0\0", 9) + Deflated(huge))});
  const CommandRun refused = RunTarga({"save", "-y", big, "--output-file", dir.File("big.tga")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("zTXt chunk"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("more than the 8 MiB"), std::string::npos) << refused.err;
}

TEST(CliMetadata, WhatAPngsPictureLosesIsSaid) {
  TempDir dir;
  // 16-bit, gray with alpha, a palette and a gray level with tRNS, as
  // Pillow writes them.
  const std::string script =
      "/usr/bin/python3 -c \"from PIL import Image; import sys; d = sys.argv[1]; "
      "Image.new('I;16', (3, 2)).save(d + '/sixteen.png'); "
      "Image.new('LA', (3, 2)).save(d + '/grayalpha.png'); "
      "p = Image.new('P', (3, 2)); p.putpalette([9] * 768); p.info['transparency'] = 0; "
      "p.save(d + '/palette.png', transparency=0); "
      "Image.new('L', (3, 2)).save(d + '/graytrns.png', transparency=0)\" " +
      dir.path();
  if (std::system(script.c_str()) != 0) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
  const std::pair<const char*, const char*> cases[] = {
      {"sixteen", "the PNG's 16-bit samples are taken to 8 bits"},
      {"grayalpha", "the gray picture with alpha is saved as RGB with alpha"},
      {"palette", "the palette with transparency (tRNS) is saved as RGB with alpha"},
      {"graytrns", "the gray picture with a transparent level (tRNS) is saved as RGB"},
  };
  for (const auto& [name, said] : cases) {
    SCOPED_TRACE(name);
    const CommandRun run = RunTarga(
        {"save", dir.File(std::string(name) + ".png"), dir.File(std::string(name) + ".tga")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Count(run.err, said), 1u) << run.err;
    EXPECT_EQ(Count(run.err, "note: "), 1u) << run.err;
  }
  // Premultiplied colours written as stored to a PNG.
  ExtensionFields premultiplied;
  premultiplied.attributesType = 4;
  WriteFileBytes(dir.File("pre.tga"), BuildFullTga(premultiplied).bytes);
  const CommandRun pre = RunTarga({"open", dir.File("pre.tga"), dir.File("pre.png")});
  ASSERT_EQ(pre.exitCode, 0) << pre.err;
  EXPECT_EQ(Count(pre.err,
                  "premultiplied by their alpha (attributes type 4) and are written as "
                  "stored"),
            1u)
      << pre.err;
}

}  // namespace
