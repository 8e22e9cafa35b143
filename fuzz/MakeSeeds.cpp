// Writes the fuzzers' seed corpora: small TGA files of every kind the module
// reads (with the two host-setting bytes in front), and for the codecs rows
// and the same files (behind the three bytes that choose the rows' layout).
#include <cstdio>
#include <string>

#include "plugin/resources/Resources.h"
#include "support/Pictures.h"

using namespace tgatest;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_seeds READ_DIR CODEC_DIR DIALOG_DIR\n");
    return 2;
  }
  const std::string readDir = argv[1], codecDir = argv[2], dialogDir = argv[3];
  for (int16_t id : {kAboutDialogId, kOptionsDialogId}) {
    const auto r = targa::FindModuleResource(kResourceEXVW, id);
    // The text alone: the fuzzer adds the stored head and NUL itself.
    WriteFileBytes(dialogDir + "/dialog" + std::to_string(id),
                   Bytes(r.data + 2, r.data + r.size - 1));
  }
  const Picture pic = TestPicture(13, 5);
  int n = 0;
  struct Kind {
    uint8_t type, depth, map;
  };
  const Kind kinds[] = {{1, 8, 24}, {1, 8, 16}, {1, 8, 32}, {2, 16, 0},
                        {2, 24, 0}, {2, 32, 0}, {3, 8, 0}};
  for (const Kind& k : kinds)
    for (uint8_t rle : {0, 8})
      for (uint8_t descriptor : {0x00, 0x30}) {
        Encoding e;
        e.imageType = static_cast<uint8_t>(k.type + rle);
        e.depth = k.depth;
        e.mapEntrySize = k.map;
        e.descriptor = descriptor;
        e.footer = descriptor != 0;
        e.idLength = descriptor != 0 ? 3 : 0;
        const Bytes tga = EncodeTga(pic, e);
        Bytes file = {0x80, 0x00};
        Append(file, tga);
        WriteFileBytes(readDir + "/seed" + std::to_string(n) + ".tga", file);
        Bytes codec = {static_cast<uint8_t>(k.depth / 8 - 1), 13, 0};
        Append(codec, tga);
        WriteFileBytes(codecDir + "/file" + std::to_string(n++), codec);
      }
  for (unsigned b = 0; b < 4; ++b) {
    Bytes row = {static_cast<uint8_t>(b), 13, 0};
    Append(row, {0x82, 1, 2, 3, 4, 0x03, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
    WriteFileBytes(codecDir + "/row" + std::to_string(b), row);
  }
  std::printf("wrote %d read seeds\n", n);
  return 0;
}
