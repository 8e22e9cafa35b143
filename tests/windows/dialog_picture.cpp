// Shows the options dialog for real, clicks 24 bits/pixel and Compress (RLE),
// and saves a picture of it just before OK: dialog_picture OUT.bmp
#include <cstdio>
#include <string>

#include "host/Host.h"
#include "support/DialogFrontEnd.h"
#include "support/FlatSave.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dialog_picture OUT.bmp\n");
    return 2;
  }
  std::string error;
  auto module = tgahost::Module::Load("Targa.dll", &error);
  if (!module) {
    std::fprintf(stderr, "dialog_picture: %s\n", error.c_str());
    return 1;
  }
  const int clicks[] = {1002, 1004, IDOK};
  Win32SetScript(clicks, 3);
  Win32CapturePictures(argv[1]);
  Win32UseFrontEnd(kWin32Script);
  tgahost::Host host(*module);
  tgatest::Bytes file;
  const int16_t result = tgatest::SaveFlatRgb(host, 4, &file);
  Win32UseFrontEnd(kWin32Auto);
  if (result != 0 || win32::Dialogs().size() != 1 || file.size() < 18 || file[16] != 24 ||
      file[2] != 10) {
    std::fprintf(stderr, "dialog_picture: the dialog did not answer as clicked (result %d)\n",
                 result);
    return 1;
  }
  std::printf("%s: the options dialog, 24 bits/pixel and Compress (RLE) chosen\n", argv[1]);
  return 0;
}
