// The options dialog's touches that depend on the Windows version, on the real
// system: run_as_version.py has Wine report Windows NT 3.51 or Windows 95 to
// this program and says which in $TARGA_EXPECT_VERSION; without it the
// version is Wine's own (NT 6 or later). A stand-in CTL3D32.DLL beside the
// program notes the calls it gets.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "plugin/targa/PixelKernels.h"
#include "support/DialogFrontEnd.h"
#include "support/FlatSave.h"
#include "support/ModuleFixture.h"
#include "support/TgaBuilder.h"

namespace {

using namespace tgatest;

DWORD Major() { return GetVersion() & 0xFF; }
bool NinetyFiveFamily() { return (GetVersion() & 0x80000000u) != 0; }

std::string Pointer(const void* value) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", value);
  return text;
}

class VersionsTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    win32::ClearDialogs();
    log_ = std::make_unique<TempFile>(Bytes{}, ".log");
    _putenv_s("TARGA_CTL3D_LOG", log_->path().c_str());
  }
  void TearDown() override {
    Win32WhileShown({});
    _putenv_s("TARGA_CTL3D_LOG", "");
    ModuleTest::TearDown();
  }
  // Saves an RGB picture through the options dialog, answered with OK.
  int16_t SaveThroughTheDialog() {
    const int ok[] = {IDOK};
    Win32SetScript(ok, 1);
    Bytes file;
    return SaveFlatRgb(host(), 3, &file);
  }
  std::string Log() {
    const Bytes bytes = ReadFileBytes(log_->path());
    return std::string(bytes.begin(), bytes.end());
  }
  std::unique_ptr<TempFile> log_;
};

TEST_F(VersionsTest, TheSystemReportsTheVersionAsked) {
  const char* expect = std::getenv("TARGA_EXPECT_VERSION");
  const std::string asked = expect ? expect : "";
  if (asked == "nt351") {
    EXPECT_EQ(Major(), 3u);
    EXPECT_FALSE(NinetyFiveFamily());
  } else if (asked == "win95") {
    EXPECT_EQ(Major(), 4u);
    EXPECT_TRUE(NinetyFiveFamily());
  } else {
    EXPECT_EQ(asked, "") << "a version this test does not know";
    EXPECT_GE(Major(), 5u);
    EXPECT_FALSE(NinetyFiveFamily());
  }
}

// The vector kernels run only where the system saves their registers: not
// before NT 4.0 nor on the Windows 95 family, and elsewhere where the system
// says it saves the SSE state (the module's own code, linked in, asking the
// system this program sees).
TEST_F(VersionsTest, VectorCodeOnlyWhereTheSystemSavesItsRegisters) {
  const targa::KernelLevel level = targa::DetectedKernelLevel();
  if (Major() < 4 || NinetyFiveFamily()) {
    EXPECT_EQ(level, targa::KernelLevel::Plain);
  } else if (IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE) &&
             __builtin_cpu_supports("ssse3")) {
    EXPECT_NE(level, targa::KernelLevel::Plain);
  } else {
    EXPECT_EQ(level, targa::KernelLevel::Plain);
  }
}

TEST_F(VersionsTest, Ctl3dIsUsedOnlyBeforeVersion4) {
  ASSERT_EQ(SaveThroughTheDialog(), ResultOk);
  ASSERT_EQ(win32::Dialogs().size(), 1u);
  if (Major() < 4) {
    const std::string module = Pointer(GetModuleHandleA("Targa.dll"));
    EXPECT_EQ(Log(), "register " + module + "\nsubclass " +
                         Pointer(reinterpret_cast<void*>(0xFFFF)) + "\nunregister " + module +
                         "\n");
    EXPECT_EQ(GetModuleHandleA("CTL3D32.DLL"), nullptr) << "freed after the dialog";
  } else {
    EXPECT_EQ(Log(), "") << "CTL3D32.DLL is not even loaded";
  }
}

TEST_F(VersionsTest, TheWindows95FamilyPaintsInTheButtonFace) {
  HBRUSH brush = nullptr;
  int mode = 0;
  Win32WhileShown([&](HWND dialog) {
    HWND button = GetDlgItem(dialog, 1001);
    HDC dc = GetDC(button);
    SetBkMode(dc, OPAQUE);
    brush = reinterpret_cast<HBRUSH>(SendMessageA(
        dialog, WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(button)));
    mode = GetBkMode(dc);
    ReleaseDC(button, dc);
  });
  ASSERT_EQ(SaveThroughTheDialog(), ResultOk);
  ASSERT_EQ(win32::Dialogs().size(), 1u);
  if (NinetyFiveFamily() && Major() >= 4) {
    EXPECT_EQ(mode, TRANSPARENT);
    EXPECT_NE(brush, GetSysColorBrush(COLOR_BTNFACE)) << "the module's own brush";
    EXPECT_EQ(GetObjectType(brush), 0u) << "deleted when the dialog ended";
  } else {
    EXPECT_EQ(mode, OPAQUE) << "the system colours the controls itself";
  }
}

}  // namespace
