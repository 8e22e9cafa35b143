// targa check: the structure of TGA files, one line per problem, on a table
// of damaged files; and the reading behind it against hostile bytes.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "cli/png/Png.h"
#include "inspect/InfoReport.h"
#include "inspect/Reading.h"
#include "inspect/StructureCheck.h"
#include "support/CliPictures.h"
#include "support/CommandRun.h"
#include "support/FullTga.h"
#include "support/Pictures.h"
#include "support/References.h"

namespace {

using namespace tgatest;

// Stores the low 16 bits of v, low byte first, as TGA does: 0x1234 becomes 34 12. Higher bits are
// dropped, and at + 1 must lie inside b.
void PatchLe16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Writes the low half first, so 0x10000000 becomes 00 00 00 10. Four bytes from at onwards must
// exist.
void PatchLe32(Bytes& b, size_t at, uint32_t v) {
  PatchLe16(b, at, v & 0xFFFF);
  PatchLe16(b, at + 2, v >> 16);
}

// The full file with one change.
Bytes Full(const std::function<void(FullTga&)>& change) {
  // The change works on finished bytes, with the offsets recorded in FullTga to find its place.
  // Nothing is recomputed afterwards, so one field can contradict the rest of the file.
  FullTga f = BuildFullTga();
  change(f);
  return f.bytes;
}

// Here the change is made to the extension fields before the file is built, while Full patches
// bytes after building. Use this one for a value that has a field, and Full for offsets and raw
// bytes.
Bytes FullWith(const std::function<void(ExtensionFields&)>& change) {
  ExtensionFields e;
  change(e);
  return BuildFullTga(e).bytes;
}

// A raw 32-bit picture of 4 x 2 whose fourth bytes are `alpha`.
Bytes Raw32(uint8_t descriptor, const std::vector<uint8_t>& alpha) {
  TgaHeader h;
  h.width = 4;
  h.height = 2;
  h.pixelDepth = 32;
  h.descriptor = descriptor;
  Bytes data;
  // The alpha values repeat over the 8 pixels: {0, 200} gives 0, 200, 0, 200 and so on, and {0}
  // gives all zeros. The list must not be empty, because its size is the divisor.
  for (size_t i = 0; i < 8; ++i) Append(data, {1, 2, 3, alpha[i % alpha.size()]});
  return BuildTga(h, {}, data);
}

// Damaged files; what check prints for each is in tests/reference/check-damaged.txt.
struct CheckCase {
  // This text is also the key of the case's section in the reference file, so it has to be unique,
  // and rewording it means changing the reference too.
  const char* what;
  Bytes file;
};

std::vector<CheckCase> DamagedTable() {
  std::vector<CheckCase> t;
  // The length of the undamaged file, for cases that place something relative to its end. Patching
  // keeps the length, so the value also holds for the patched copies.
  const uint32_t size = static_cast<uint32_t>(BuildFullTga().bytes.size());
  TgaHeader raw;
  raw.width = 4;
  raw.height = 4;
  // 4 x 4 pixels of 3 bytes need 48 bytes, so this image is complete and sound until a case below
  // alters it.
  const Bytes rawImage = BuildTga(raw, {}, Bytes(48, 5));
  TgaHeader rle = raw;
  rle.imageType = 10;
  t.push_back({"an empty file", {}});
  t.push_back({"ten bytes", Bytes(10, 0)});
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Padded to 64 bytes so that the file is longer than an 18-byte TGA header and cannot be turned
  // down merely for being short.
  png.resize(64, 0);
  t.push_back({"a PNG file", png});
  // Taking away 36 of the 48 data bytes leaves 12, which is one full row out of four.
  t.push_back({"raw data cut short", Bytes(rawImage.begin(), rawImage.end() - 36)});
  // 0x87 is a run of 8 pixels and has its colour; 0x83 announces 4 more, but the file ends before
  // their colour. Only 8 of the 16 pixels can be decoded.
  t.push_back({"run-length data cut short", BuildTga(rle, {}, {0x87, 1, 2, 3, 0x83})});
  t.push_back({"a colour map type of 2", BuildTga(
                                             [] {
                                               TgaHeader h;
                                               h.colorMapType = 2;
                                               return h;
                                             }(),
                                             {}, {1, 2, 3})});
  t.push_back({"width 0 and image type 0", BuildTga(
                                               [] {
                                                 TgaHeader h;
                                                 h.imageType = 0;
                                                 h.width = 0;
                                                 return h;
                                               }(),
                                               {}, {})});
  // Offset 486 of the extension area holds the position of the postage stamp. One byte past the
  // start of the image data makes the two overlap without leaving the file.
  t.push_back({"a postage stamp inside the image data",
               Full([](FullTga& f) { PatchLe32(f.bytes, f.extension + 486, f.imageData + 1); })});
  t.push_back({"a scan-line table outside the file",
               Full([](FullTga& f) { PatchLe32(f.bytes, f.extension + 490, 0x10000000); })});
  // The table starts inside the file, 100 bytes before its end, but is far longer than that. A
  // check of the start alone would let it pass.
  t.push_back({"a colour-correction table past the end",
               Full([size](FullTga& f) { PatchLe32(f.bytes, f.extension + 482, size - 100); })});
  // A directory begins with a two-byte count, then each entry has a two-byte tag, a four-byte
  // offset and a four-byte size. So + 4 is the offset of the first entry, which is moved onto the
  // resources field.
  t.push_back({"two developer fields on the same bytes", Full([](FullTga& f) {
                 PatchLe32(f.bytes, f.developerDirectory + 4, f.resources);
               })});
  t.push_back({"a developer field outside the file",
               Full([](FullTga& f) { PatchLe32(f.bytes, f.developerDirectory + 4, 0x7FFFFFFF); })});
  // The 26-byte footer is two four-byte offsets, a signature of 16 characters, a dot at 24 and a
  // NUL at 25. This case and the next break those last two bytes one at a time.
  t.push_back({"a footer without its dot", Full([](FullTga& f) { f.bytes[f.footer + 24] = '!'; })});
  t.push_back({"a footer whose last byte is not NUL",
               Full([](FullTga& f) { f.bytes[f.footer + 25] = 'A'; })});
  Bytes trailing = BuildFullTga().bytes;
  Append(trailing, {0, 0});
  t.push_back({"two bytes after the footer", trailing});
  // The fields of a TGA 2.0 extension area take 495 bytes, and that is the size such an area
  // should give.
  t.push_back({"an extension area that gives its size as 400",
               FullWith([](ExtensionFields& e) { e.size = 400; })});
  // The footer starts with the offset of the extension area. Without the 26 bytes of the footer,
  // size - 126 leaves 100 bytes for fields that need 495.
  t.push_back({"an extension area too short for its fields",
               Full([size](FullTga& f) { PatchLe32(f.bytes, f.footer, size - 126); })});
  // Adding 495 to this offset in 32 bits wraps round to 479, which looks like a place inside the
  // file. The sum has to be made in a wider type for the problem to be seen.
  t.push_back({"an extension area past the footer",
               Full([](FullTga& f) { PatchLe32(f.bytes, f.footer, 0xFFFFFFF0); })});
  // Either order is allowed; a directory inside the extension area's fields
  // is not.
  t.push_back({"a developer directory inside the extension area",
               Full([](FullTga& f) { PatchLe32(f.bytes, f.footer + 4, f.extension + 10); })});
  // At one offset the developer area has no bytes: the ten after the
  // extension area's fields are no area's.
  t.push_back(
      {"a developer directory at the extension area's offset", WithDirectoryInExtension(0)});
  // Two runs of 8 fill the 16 pixels exactly, but each covers two rows of 4. The amount of data is
  // right and only the row boundaries are crossed.
  t.push_back(
      {"run-length packets across rows", BuildTga(rle, {}, {0x87, 1, 2, 3, 0x87, 4, 5, 6})});
  // 0x8B is a run of 12. After the first 8 pixels it reaches 20, 4 more than the image has.
  t.push_back(
      {"a last packet beyond the image", BuildTga(rle, {}, {0x87, 1, 2, 3, 0x8B, 4, 5, 6})});
  // One header is changed step by step for the next four cases. Each file is built at its
  // push_back, so later changes do not touch earlier cases, but moving a case changes the header
  // it gets.
  TgaHeader mapped;
  mapped.imageType = 1;
  mapped.pixelDepth = 8;
  mapped.colorMapType = 1;
  mapped.colorMapLength = 4;
  mapped.colorMapEntrySize = 8;
  mapped.width = 4;
  t.push_back({"colour map entries of 8 bits", BuildTga(mapped, Bytes(4, 1), {0, 1, 2, 3})});
  mapped.colorMapEntrySize = 24;
  mapped.pixelDepth = 32;
  // The map has 4 entries of 3 bytes, 12 in all, and the 4 pixels take 4 bytes each, 16 in all.
  // The lengths fit, so the index depth is what stands out.
  t.push_back({"32-bit colour indices", BuildTga(mapped, Bytes(12, 1), Bytes(16, 0))});
  mapped.pixelDepth = 8;
  mapped.colorMapLength = 300;
  // An 8-bit index reaches entry 255, so entries 256 to 299 can never be used. The 900 bytes are
  // 300 entries of 3.
  t.push_back({"a colour map beyond 8-bit indices", BuildTga(mapped, Bytes(900, 1), {0, 1, 2, 3})});
  // Back to 4 entries; with 300 of them, index 9 in the next case would be valid.
  mapped.colorMapLength = 4;
  t.push_back({"indices beyond the colour map", BuildTga(mapped, Bytes(12, 1), {0, 1, 9, 3})});
  Bytes extra = rawImage;
  Append(extra, Bytes(10, 0));
  t.push_back({"bytes after the image", extra});
  // The low four bits of the descriptor count the attribute bits: 8 declares an alpha channel, 0
  // declares none. The two cases set that claim against what the fourth bytes hold.
  t.push_back({"alpha declared, all 0", Raw32(8, {0})});
  t.push_back({"no alpha declared, alpha that varies", Raw32(0, {0, 200})});
  t.push_back({"attributes type 0 with 8 attribute bits",
               FullWith([](ExtensionFields& e) { e.attributesType = 0; })});
  t.push_back({"premultiplied alpha below the colour",
               FullWith([](ExtensionFields& e) { e.attributesType = 4; })});
  TgaHeader rgbBits = raw;
  rgbBits.descriptor = 8;
  t.push_back({"attribute bits on 24-bit pixels", BuildTga(rgbBits, {}, Bytes(48, 5))});
  // The top two bits of the descriptor are the interleaving flag, and 0x40 sets the lower of them.
  TgaHeader interleaved = raw;
  interleaved.descriptor = 0x40;
  t.push_back({"interleaving bits", BuildTga(interleaved, {}, Bytes(48, 5))});
  // Entries are 4 bytes each, so + 4 is the second one. Offset 5 lies within the file, but in its
  // header and not in the image data.
  t.push_back({"a scan-line entry outside the image data",
               Full([](FullTga& f) { PatchLe32(f.bytes, f.scanLines + 4, 5); })});
  // The author name follows the two-byte size and has 41 bytes, the last of them for the NUL.
  // Filling all 41 leaves the text without an end.
  t.push_back({"an author field without its NUL", Full([](FullTga& f) {
                 for (size_t i = 0; i < 41; ++i) f.bytes[f.extension + 2 + i] = 'x';
               })});
  t.push_back({"month 13", FullWith([](ExtensionFields& e) { e.month = 13; })});
  t.push_back({"a gamma of 22/0", FullWith([](ExtensionFields& e) { e.gammaDenominator = 0; })});
  t.push_back({"attributes type 9", FullWith([](ExtensionFields& e) { e.attributesType = 9; })});
  return t;
}

TEST(CliCheck, TheFullFileAndTheModulesOwnFilesAreClean) {
  TempDir dir;
  const std::string full = dir.File("full.tga");
  WriteFileBytes(full, BuildFullTga().bytes);
  CommandRun run = RunTarga({"check", full});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  // The whole output is compared, so an extra warning would fail the test as surely as a wrong
  // description.
  EXPECT_EQ(run.out, full + ": ok (true colour, run-length, 4 x 3, 32 bits, top-left, TGA 2.0)\n");
  // What the module writes, with every depth and compression, and with the
  // host's image resources carried over from the full file.
  tgacli::PngImage png;
  png.kind = tgacli::PngKind::Rgba;
  png.width = 40;
  png.height = 9;
  const tgatest::Picture pic = TestPicture(40, 9);
  // The picture is stored as blue, green, red, alpha, while PNG wants red, green, blue, alpha. The
  // order 2, 1, 0, 3 swaps the first and third bytes.
  for (size_t i = 0; i < pic.bgra.size(); i += 4)
    for (size_t c : {2, 1, 0, 3}) png.pixels.push_back(pic.bgra[i + c]);
  std::string error;
  ASSERT_TRUE(tgacli::WritePng(dir.File("in.png"), png, &error)) << error;
  std::vector<std::string> files = {"check"};
  // Three depths with two compressions give six files; the converted copy of the full file is the
  // seventh that the summary counts.
  for (const char* depth : {"16", "24", "32"})
    for (const char* rle : {"--rle", "--no-rle"}) {
      files.push_back(dir.File(std::string("own") + depth + rle + ".tga"));
      ASSERT_EQ(
          RunTarga({"save", dir.File("in.png"), files.back(), "--depth", depth, rle}).exitCode, 0);
    }
  files.push_back(dir.File("resources.tga"));
  ASSERT_EQ(RunTarga({"convert", full, files.back()}).exitCode, 0);
  run = RunTarga(files);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("7 files checked: 7 ok, 0 with warnings, 0 with errors"),
            std::string::npos)
      << run.out;
}

// 8-bit grayscale and indexed pictures: the module writes 8 attribute bits
// into their descriptor, where those pixels have none. No peer misreads
// them, so check says so in a note: the file is clean, and passes --strict.
// --ignore leaves the note out.
TEST(CliCheck, ItPassesWhatTheModuleWrites) {
  TempDir dir;
  struct Case {
    tgacli::PngKind kind;
    const char* note;
  };
  const Case cases[] = {
      {tgacli::PngKind::Gray,
       "note: the descriptor gives 8 attribute bits to 8-bit grayscale pixels, which have "
       "none; no reader known is misled by it [attribute-bits]"},
      {tgacli::PngKind::Palette,
       "note: the descriptor gives 8 attribute bits, but 24-bit colour map entries have none; "
       "no reader known is misled by it [attribute-bits]"},
  };
  for (const Case& c : cases) {
    for (const char* rle : {"--rle", "--no-rle"}) {
      SCOPED_TRACE(rle);
      tgacli::PngImage one;
      one.kind = c.kind;
      one.width = 5;
      one.height = 3;
      one.pixels.assign(15, 1);
      if (c.kind == tgacli::PngKind::Palette) one.palette.assign(256 * 3, 7);
      std::string error;
      ASSERT_TRUE(tgacli::WritePng(dir.File("one.png"), one, &error)) << error;
      const std::string tga = dir.File("one.tga");
      ASSERT_EQ(RunTarga({"save", "-y", dir.File("one.png"), "--output-file", tga, rle}).exitCode,
                0);
      const std::string kind = c.kind == tgacli::PngKind::Gray ? "grayscale" : "colour-mapped";
      const std::string compression = std::string(rle) == "--rle" ? "run-length" : "raw";
      const std::string ok =
          tga + ": ok (" + kind + ", " + compression + ", 5 x 3, 8 bits, bottom-left, TGA 2.0)\n";
      for (const bool strict : {false, true}) {
        std::vector<std::string> args = {"check", tga};
        if (strict) args.push_back("--strict");
        const CommandRun run = RunTarga(args);
        EXPECT_EQ(run.exitCode, 0) << strict;
        EXPECT_EQ(run.out, ok + tga + ": " + c.note + "\n");
      }
      const std::vector<std::string> ignores[] = {
          {"--ignore", "attribute-bits"},
          {"--ignore", "gamma,attribute-bits"},
          {"--ignore", "gamma", "--ignore", "attribute-bits"},
          {"--ignore=attribute-bits"},
      };
      for (const std::vector<std::string>& ignore : ignores) {
        std::vector<std::string> args = {"check", "--strict"};
        args.insert(args.end(), ignore.begin(), ignore.end());
        args.push_back(tga);
        const CommandRun run = RunTarga(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, ok);
      }
    }
  }
  // A slip of an identifier is named with the one meant; --help lists them.
  const CommandRun unknown = RunTarga({"check", "--ignore", "attribute-bit", dir.File("one.tga")});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.err.find("targa check: --ignore: 'attribute-bit' is not the identifier of a "
                             "problem; did you mean attribute-bits?"),
            std::string::npos)
      << unknown.err;
  const CommandRun far = RunTarga({"check", "--ignore", "colourful", dir.File("one.tga")});
  EXPECT_EQ(far.exitCode, 2);
  EXPECT_NE(far.err.find("'targa check --help' lists them"), std::string::npos) << far.err;
  const CommandRun help = RunTarga({"check", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const std::string& id : tgacli::ProblemIds())
    EXPECT_TRUE(help.out.find(" " + id + ",") != std::string::npos ||
                help.out.find(" " + id + "\n") != std::string::npos)
        << id << "\n"
        << help.out;
  EXPECT_NE(unknown.err.find("'attribute-bit' is not the identifier of a problem"),
            std::string::npos)
      << unknown.err;
}

// TGA 2.0 lets the developer area follow the extension area: such a file is
// clean, and the module opens it.
TEST(CliCheck, TheOptionalAreasInEitherOrderAreClean) {
  // The file is assembled by hand because the order of its areas is the point: image, extension
  // area, then directory. Each offset is taken from the file's size just before the area is
  // appended.
  TgaHeader h;
  h.width = 2;
  h.height = 2;
  Bytes file = BuildTga(h, {}, Bytes(12, 9));
  const uint32_t extension = static_cast<uint32_t>(file.size());
  Append(file, ExtensionBytes(ExtensionFields{}));
  const uint32_t directory = static_cast<uint32_t>(file.size());
  Append(file, {1, 0, 0x58, 0x1B});  // one field, tag 7000, of 4 bytes just after it
  // The directory takes 12 bytes, 2 for the count and 10 for its single entry, so the field's data
  // starts right behind it.
  const uint32_t field = directory + 12;
  // Two bytes of the offset are enough because the file is well below 64 KiB. The 4 that follows
  // is the field's size and matches the four bytes appended next.
  Append(file, {static_cast<uint8_t>(field), static_cast<uint8_t>(field >> 8), 0, 0, 4, 0, 0, 0});
  Append(file, {1, 2, 3, 4});
  Bytes footer(8, 0);
  PatchLe32(footer, 0, extension);
  PatchLe32(footer, 4, directory);
  Append(file, footer);
  // Only the 16 characters are added, without a terminator. The dot and the NUL come after them
  // and bring the footer to 26 bytes.
  for (char c : std::string("TRUEVISION-XFILE")) file.push_back(static_cast<uint8_t>(c));
  Append(file, {'.', 0});
  TempDir dir;
  const std::string tga = dir.File("ordered.tga");
  WriteFileBytes(tga, file);
  const CommandRun check = RunTarga({"check", tga});
  EXPECT_EQ(check.exitCode, 0) << check.out;
  EXPECT_EQ(RunTarga({"open", tga, dir.File("ordered.png")}).exitCode, 0);
}

// Every problem a line with the identifier of its kind; errors fail the
// check, warnings only with --strict.
TEST(CliCheck, DamagedFilesNameEachProblem) {
  TempDir dir;
  const std::string file = dir.File("damaged.tga");
  Sections printed;
  for (const CheckCase& c : DamagedTable()) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(file, c.file);
    const CommandRun run = RunTarga({"check", file});
    // The temporary path differs from run to run, so it is replaced by FILE before the text is
    // compared with the stored reference.
    printed[c.what] =
        "exit " + std::to_string(run.exitCode) + "\n" + WithPathAs(run.out, file, "FILE");
    // The expected exit code is derived from the output itself: 1 if a line reports an error, 0 if
    // there are only warnings.
    EXPECT_EQ(run.exitCode, run.out.find(": error: ") != std::string::npos ? 1 : 0) << run.out;
    const CommandRun strict = RunTarga({"check", "--strict", file});
    EXPECT_EQ(strict.exitCode, 1) << "a problem of every case fails --strict";
    // --strict may change the verdict but not what is printed.
    EXPECT_EQ(strict.out, run.out);
  }
  // The comparison waits until all cases have run, so that it covers the reference file as a
  // whole.
  ExpectReferenceSections("check-damaged.txt", printed);
}

// The problem lines of check's report: its errors and warnings.
std::string ProblemLines(const std::string& report) {
  std::string lines;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);)
    if (line.find(": error: ") != std::string::npos ||
        line.find(": warning: ") != std::string::npos)
      lines += line + "\n";
  return lines;
}

// -q prints the problems only, as pngcheck -q does: no ok lines, no notes,
// no count; the exit code is the check's.
TEST(CliCheck, QuietPrintsProblemsOnly) {
  TempDir dir;
  std::vector<std::string> all = {"-q", "check"};
  std::string problems;
  int worst = 0;
  const std::vector<CheckCase> table = DamagedTable();
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].what);
    const std::string file = dir.File(std::to_string(i) + ".tga");
    WriteFileBytes(file, table[i].file);
    const CommandRun loud = RunTarga({"check", file});
    const CommandRun quiet = RunTarga({"-q", "check", file});
    EXPECT_EQ(quiet.exitCode, loud.exitCode);
    EXPECT_EQ(quiet.out, ProblemLines(loud.out)) << loud.out;
    EXPECT_NE(quiet.out, "") << "every case has a problem";
    all.push_back(file);
    problems += quiet.out;
    worst = std::max(worst, loud.exitCode);
  }
  WriteFileBytes(dir.File("clean.tga"), BuildFullTga().bytes);
  all.push_back(dir.File("clean.tga"));
  const CommandRun clean = RunTarga({"-q", "check", dir.File("clean.tga")});
  EXPECT_EQ(clean.exitCode, 0);
  EXPECT_EQ(clean.out + clean.err, "");
  const CommandRun many = RunTarga(all);
  EXPECT_EQ(many.exitCode, worst);
  EXPECT_EQ(many.out, problems) << "no ok line and no count";
}

// A summary names what a file is: a type TGA does not have by its number,
// never a blank where its name would be.
TEST(CliCheck, TheSummaryOfAnUnknownTypeNamesIt) {
  TempDir dir;
  for (const CheckCase& c : DamagedTable()) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir.File("d.tga"), c.file);
    std::map<std::string, std::string> j;
    std::string error;
    ASSERT_TRUE(ParseJson(RunTarga({"check", "--json", dir.File("d.tga")}).out, &j, &error))
        << error;
    const std::string summary = j.at("files[0].summary");
    EXPECT_TRUE(summary == "null" || summary.rfind("\"", 0) == 0) << summary;
    EXPECT_NE(summary.substr(0, 2), "\",") << summary;
    EXPECT_NE(summary.substr(0, 3), "\" ,") << summary;
  }
  TgaHeader h;
  h.imageType = 99;
  h.width = 2;
  WriteFileBytes(dir.File("t99.tga"), BuildTga(h, {}, {1, 2, 3, 4, 5, 6}));
  std::map<std::string, std::string> j;
  std::string error;
  ASSERT_TRUE(ParseJson(RunTarga({"check", "--json", dir.File("t99.tga")}).out, &j, &error))
      << error;
  EXPECT_EQ(j.at("files[0].summary"),
            Quoted("image type 99, 2 x 1, 24 bits, bottom-left, no footer"));
}

// Attribute bits beyond what the pixels have are a note where no peer reads
// the file otherwise for them, and a warning where one does: each case is
// set beside the same file with the right bits, and the peers of
// tests/interop.py must read the two alike exactly where check says note.
TEST(CliCheck, AttributeBitsAreANoteWhereNoPeerReadsTheFileOtherwise) {
  if (access("/usr/bin/python3", X_OK) != 0 || access("/usr/bin/convert", X_OK) != 0 ||
      std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
    GTEST_SKIP() << "Pillow (python3-pil) or ImageMagick is not installed";
  struct Case {
    const char* name;
    uint8_t imageType, depth, mapEntrySize, bits, rightBits;
    bool note;
  };
  const Case cases[] = {
      {"gray-8", 3, 8, 0, 8, 0, true},     {"gray-1", 11, 8, 0, 1, 0, false},
      {"map24-8", 1, 8, 24, 8, 0, true},   {"map24-3", 9, 8, 24, 3, 0, false},
      {"map15-1", 1, 8, 15, 1, 0, false},  {"map16-8", 1, 8, 16, 8, 1, false},
      {"map32-15", 9, 8, 32, 15, 8, true}, {"rgb24-8", 2, 24, 0, 8, 0, false},
      {"rgb16-8", 10, 16, 0, 8, 1, false}, {"rgb32-15", 2, 32, 0, 15, 8, false},
  };
  TempDir dir;
  const Picture picture = TestPicture(9, 5, 4);
  for (const Case& c : cases)
    for (const bool right : {false, true}) {
      Encoding e;
      e.imageType = c.imageType;
      e.depth = c.depth;
      e.mapEntrySize = c.mapEntrySize;
      e.descriptor = static_cast<uint8_t>(0x20 | (right ? c.rightBits : c.bits));
      const std::string name = dir.File(std::string(c.name) + (right ? "-right" : ""));
      WriteFileBytes(name + ".tga", EncodeTga(picture, e));
      const std::vector<uint8_t> rgba = RgbaOfTga(name + ".tga");
      ASSERT_FALSE(rgba.empty()) << name;
      WriteFileBytes(name + ".rgba", rgba);
    }
  const std::string command = "/usr/bin/python3 " + std::string(TARGA_SOURCE_DIR) +
                              "/tests/interop.py " + dir.path() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::map<std::string, std::string> verdicts;  // what the peers made of each file
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    const std::string l(line);
    const size_t colon = l.find(": ");
    if (colon != std::string::npos) verdicts[l.substr(0, colon)] = l.substr(colon + 2);
  }
  pclose(pipe);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(verdicts.count(c.name) && verdicts.count(std::string(c.name) + "-right"));
    const bool alike = verdicts[c.name] == verdicts[std::string(c.name) + "-right"];
    EXPECT_EQ(alike, c.note) << "with the bits: " << verdicts[c.name]
                             << "with the right bits: " << verdicts[std::string(c.name) + "-right"];
    const CommandRun run = RunTarga({"check", dir.File(std::string(c.name) + ".tga")});
    const std::string severity = c.note ? ": note: " : ": warning: ";
    const size_t at = run.out.find(severity + "the descriptor gives ");
    EXPECT_NE(at, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[attribute-bits]", at), std::string::npos) << run.out;
  }
}

TEST(CliCheck, JsonAndExitCodesOverManyFiles) {
  TempDir dir;
  WriteFileBytes(dir.File("good.tga"), BuildFullTga().bytes);
  WriteFileBytes(dir.File("bad.tga"), Full([](FullTga& f) { f.bytes[f.footer + 24] = '!'; }));
  TgaHeader gray;
  gray.imageType = 3;
  gray.pixelDepth = 16;
  WriteFileBytes(dir.File("gray16.tga"), BuildTga(gray, {}, {1, 2}));
  EXPECT_EQ(RunTarga({"check"}).exitCode, 2) << "no file is a usage error";
  // A file the module does not open reads, but has a warning of its own:
  // it passes check, but not --strict, and counts as a file with warnings.
  CommandRun run = RunTarga({"check", dir.File("good.tga"), dir.File("gray16.tga")});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out, dir.File("good.tga") +
                         ": ok (true colour, run-length, 4 x 3, 32 bits, top-left, TGA 2.0)\n" +
                         dir.File("gray16.tga") +
                         ": warning: targa does not open it: 16-bit grayscale with alpha is "
                         "not supported [module-refuses]\n"
                         "2 files checked: 1 ok, 1 with warnings, 0 with errors\n");
  run = RunTarga({"check", "--strict", "-v", dir.File("gray16.tga")});
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.out.find("not supported (the module's code -30500) [module-refuses]"),
            std::string::npos)
      << run.out;
  run = RunTarga({"check", "--strict", "--ignore", "module-refuses", dir.File("gray16.tga")});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  WriteFileBytes(dir.File("odd.tga"), Full([](FullTga& f) { f.bytes[f.footer + 25] = 'A'; }));
  run = RunTarga({"check", dir.File("good.tga"), dir.File("odd.tga"), dir.File("bad.tga")});
  EXPECT_EQ(run.exitCode, 1) << "an error fails";
  EXPECT_NE(run.out.find("\n3 files checked: 1 ok, 1 with warnings, 1 with errors\n"),
            std::string::npos)
      << run.out;
  run = RunTarga({"check", dir.File("good.tga"), dir.File("odd.tga")});
  EXPECT_EQ(run.exitCode, 0) << "a warning does not";
  run = RunTarga({"check", "--strict", dir.File("good.tga"), dir.File("odd.tga")});
  EXPECT_EQ(run.exitCode, 1) << "but does with --strict";
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "--strict" : "");
    std::vector<std::string> args = {"check",
                                     "--json",
                                     dir.File("good.tga"),
                                     dir.File("odd.tga"),
                                     dir.File("bad.tga"),
                                     dir.File("none.tga"),
                                     dir.path()};
    if (strict) args.insert(args.begin() + 1, "--strict");
    run = RunTarga(args);
    EXPECT_EQ(run.exitCode, 1);
    std::map<std::string, std::string> j;
    std::string error;
    ASSERT_TRUE(ParseJson(run.out, &j, &error)) << error << run.out;
    const std::map<std::string, std::string> expected = {
        {"schemaVersion", "1"},
        {"checked", "5"},
        {"ok", "1"},
        {"withWarnings", "1"},
        {"withErrors", "3"},
        {"passed", strict ? "1" : "2"},
        {"strict", strict ? "true" : "false"},
        {"files[0].ok", "true"},
        {"files[0].passed", "true"},
        {"files[0].problems", "[]"},
        {"files[0].module.opens", "true"},
        {"files[0].module.code", "0"},
        {"files[0].module.reason", "null"},
        {"files[0].module.notOpened", "[]"},
        {"files[1].ok", "false"},
        {"files[1].passed", strict ? "false" : "true"},
        {"files[1].problems[0].id", Quoted("footer-nul")},
        {"files[1].problems[0].severity", Quoted("warning")},
        {"files[2].ok", "false"},
        {"files[2].passed", "false"},
        {"files[2].problems[0].id", Quoted("footer-dot")},
        {"files[2].problems[0].severity", Quoted("error")},
        {"files[2].problems[0].message",
         Quoted("the footer's signature is followed by 0x21 instead of \\\".\\\"")},
        {"files[2].module.opens", "false"},
        {"files[2].module.code", "-30501"},
        {"files[3].module.code", "null"},
        {"files[3].summary", "null"},
        {"files[3].problems[0].id", Quoted("cannot-open")},
        {"files[3].problems[0].message", Quoted("cannot open the file: No such file or directory")},
        {"files[4].problems[0].id", Quoted("not-a-file")},
        {"files[4].problems[0].message", Quoted("it is a folder, not a file")},
    };
    for (const auto& [key, value] : expected)
      EXPECT_EQ(j.count(key) ? j.at(key) : "", value) << key;
  }
}

// Every identifier a problem can carry is written down for users.
TEST(CliCheck, EveryIdentifierIsInTheManual) {
  const Bytes manual = ReadFileBytes(std::string(TARGA_SOURCE_DIR) + "/docs/targa.md");
  const std::string text(manual.begin(), manual.end());
  // The identifier must stand in a table row of its own, between bars and backticks. A mention in
  // running text does not count.
  for (const std::string& id : tgacli::ProblemIds())
    EXPECT_NE(text.find("| `" + id + "` |"), std::string::npos) << id;
}

// The reading behind check and info, in this process (so that the sanitizer
// build watches every read): every truncation of the full file, every byte of
// its header, footer, directory and extension area set to 0x00, 0xFF and
// 0x80, and the corpus.
TEST(CliCheck, HostileBytesNeverBreakTheReading) {
  std::vector<Bytes> files;
  const FullTga full = BuildFullTga();
  for (size_t n = 0; n <= full.bytes.size(); ++n)
    files.emplace_back(full.bytes.begin(), full.bytes.begin() + static_cast<ptrdiff_t>(n));
  std::vector<size_t> offsets;
  for (size_t i = 0; i < 18; ++i) offsets.push_back(i);
  for (size_t i = full.developerDirectory; i < full.developerDirectory + 22; ++i)
    offsets.push_back(i);
  for (size_t i = full.extension; i < full.bytes.size(); ++i) offsets.push_back(i);
  for (size_t at : offsets)
    for (uint8_t v : {0x00, 0xFF, 0x80}) {
      Bytes b = full.bytes;
      b[at] = v;
      files.push_back(b);
    }
  const std::string corpus = CorpusDir();
  if (!corpus.empty()) {
    std::ifstream manifest(corpus + "/MANIFEST.tsv");
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line))
      files.push_back(ReadFileBytes(corpus + "/" + line.substr(0, line.find('\t'))));
  }
  const size_t truncations = full.bytes.size();  // the first files, each shorter than the whole
  for (size_t i = 0; i < files.size(); ++i) {
    const Bytes& bytes = files[i];
    const int fd = memfd_create("check", 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    tgacli::FileReader reader(fd, bytes.size());
    const tgacli::TgaReading reading = tgacli::ReadTga(reader);
    ASSERT_FALSE(reading.failed);
    tgacli::InfoReport report;
    report.facts = reading.facts;
    report.scan = reading.scan;
    const tgacli::StructureReport check = tgacli::CheckStructure(reader, reading);
    // Cut where the image data ends, it is a sound file without a footer.
    if (i < truncations && i != full.dataEnd) {
      EXPECT_FALSE(check.problems.empty()) << "the full file cut to " << i << " bytes";
    }
    report.result = check.refusal.code;
    report.reason = check.refusal.reason;
    EXPECT_FALSE(tgacli::InfoText(report, true).empty());
    EXPECT_FALSE(tgacli::InfoJsonValue(report).Dump().empty());
    EXPECT_FALSE(reader.failed());
    close(fd);
  }
}

}  // namespace
