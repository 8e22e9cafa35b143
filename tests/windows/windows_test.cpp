// What only the Windows build shows: the module as a real DLL, its resources
// as real resources, and its dialogs shown by USER32 and driven to an answer.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "plugin/resources/Resources.h"
#include "plugin/targa/DocumentInfo.h"
#include "support/DialogFrontEnd.h"
#include "support/FlatSave.h"
#include "support/ModuleFixture.h"
#include "support/TgaBuilder.h"

namespace {

using namespace tgatest;

class WindowsModuleTest : public ModuleTest {
 protected:
  // The base set-up runs first. Clearing the dialog records then lets each test expect exactly one
  // entry in win32::Dialogs(), whatever earlier tests showed.
  void SetUp() override {
    ModuleTest::SetUp();
    win32::ClearDialogs();
  }
  // The options dialog runs inside this call, so a click script has to be set beforehand. The
  // return value is the save's result code, and the written bytes land in file.
  int16_t SaveThroughTheDialog(int planes, Bytes* file) {
    return SaveFlatRgb(host(), planes, file);
  }
  // Returns a pointer into the record's own control list, so it is good only as long as that
  // record is. An id that is not there gives null, which callers assert against before reading.
  static const win32::ControlState* Control(const win32::DialogRecord& dialog, int id) {
    for (const auto& c : dialog.controls)
      if (c.id == id) return &c;
    return nullptr;
  }
};

TEST_F(WindowsModuleTest, TheModuleIsALoadedDllWithItsTwoExportsAndRealResources) {
  HMODULE module = GetModuleHandleA("Targa.dll");
  ASSERT_NE(module, nullptr) << "LoadLibraryA loaded the module";
  EXPECT_NE(GetProcAddress(module, "ENTRYPOINT1"), nullptr);
  EXPECT_NE(GetProcAddress(module, "TargaProc"), nullptr);
  // A 32-bit __stdcall function with 16 bytes of arguments gets the suffix @16 unless the export
  // is given a plain name.
  EXPECT_EQ(GetProcAddress(module, "TargaProc@16"), nullptr) << "exported undecorated";
  EXPECT_EQ(GetProcAddress(module, "TargaResource"), nullptr) << "no accessor on Windows";
  size_t count = 0;
  const targa::ResourceEntry* entries = targa::AllModuleResources(&count);
  ASSERT_EQ(count, 4u);
  for (size_t i = 0; i < count; ++i) {
    // Kept in a local because type is taken from its text and is used until the end of the pass.
    const FourCharName name = NameOfCode(entries[i].type);
    const char* type = name.text;
    SCOPED_TRACE(std::string(type) + " " + std::to_string(entries[i].id));
    HRSRC found = FindResourceExA(module, type, MAKEINTRESOURCEA(entries[i].id),
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_NE(found, nullptr) << "in English (United States)";
    const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
    // Must stay an assertion that stops the test: the comparison below reads this many bytes from
    // both sides, and a shorter resource would be overrun.
    ASSERT_EQ(SizeofResource(module, found), entries[i].bytes.size);
    EXPECT_TRUE(std::equal(bytes, bytes + entries[i].bytes.size, entries[i].bytes.data))
        << "the same bytes as the Linux module's";
  }
}

TEST_F(WindowsModuleTest, TheOptionsDialogRunsForRealAndStoresTheChoice) {
  // Clicked in order: the 16-bit radio, the compression box, then OK, which ends the dialog.
  const int clicks[] = {1001, 1004, IDOK};
  Win32SetScript(clicks, 3);
  Bytes file;
  ASSERT_EQ(SaveThroughTheDialog(3, &file), ResultOk);
  // A TGA header is 18 bytes long, so this guards the reads of byte 16 (pixel depth) and byte 2
  // (image type, where 10 is run-length encoded true colour).
  ASSERT_GE(file.size(), 18u);
  EXPECT_EQ(file[16], 16) << "16 bits/pixel was clicked";
  EXPECT_EQ(file[2], 10) << "Compress (RLE) was ticked";

  ASSERT_EQ(win32::Dialogs().size(), 1u);
  const win32::DialogRecord& d = win32::Dialogs()[0];
  EXPECT_EQ(d.title, "Targa Options");
  EXPECT_GT(d.rect.right - d.rect.left, 0);
  EXPECT_GT(d.rect.bottom - d.rect.top, 0);
  struct Expected {
    int id;
    const char* text;
    bool checked;
  };
  // Only the first entry names Expected; the list's element type is deduced from it, and the plain
  // braces after it convert to that type.
  for (const Expected& e : {Expected{1001, "16 bits/pixel", true},
                            {1002, "24 bits/pixel", false},
                            {1003, "32 bits/pixel", false},
                            {1004, "Compress (RLE)", true},
                            {IDOK, "OK", false},
                            {IDCANCEL, "Cancel", false}}) {
    const win32::ControlState* c = Control(d, e.id);
    ASSERT_NE(c, nullptr) << e.id;
    EXPECT_EQ(c->text, e.text) << e.id;
    EXPECT_EQ(c->checked, e.checked) << e.id << ": clicking a radio unchecks the others";
  }
}

TEST_F(WindowsModuleTest, TheOptionsDialogPresetsTheImageDepthAndCancelStoresNothing) {
  const int cancel[] = {IDCANCEL};
  Win32SetScript(cancel, 1);
  Bytes file;
  EXPECT_EQ(SaveThroughTheDialog(4, &file), ResultUserCanceled);
  EXPECT_TRUE(file.empty()) << "nothing is written after Cancel";
  ASSERT_EQ(win32::Dialogs().size(), 1u);
  const win32::DialogRecord& d = win32::Dialogs()[0];
  // With four planes, 1003 must be checked and both 1001 and 1002 clear, so a second preselected
  // radio fails too.
  for (int id : {1001, 1002, 1003}) {
    const win32::ControlState* c = Control(d, id);
    ASSERT_NE(c, nullptr) << id;
    EXPECT_EQ(c->checked, id == 1003) << "four planes preselect 32 bits/pixel";
  }
}

TEST_F(WindowsModuleTest, TheAboutBoxRunsForReal) {
  // The 4321 handed in must come back, so showing the box may not change it.
  EXPECT_EQ(host().Call(SelectorAbout, 4321), 4321);
  ASSERT_EQ(win32::Dialogs().size(), 1u);
  const win32::DialogRecord& d = win32::Dialogs()[0];
  EXPECT_EQ(d.title, "About Targa Format");
  // The texts are gathered first so that the lookups depend on neither control ids nor their
  // order.
  std::vector<std::string> texts;
  for (const auto& c : d.controls) texts.push_back(c.text);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Targa Format"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "writes TGA, VDA, ICB and VST formats."),
            texts.end());
}

}  // namespace
