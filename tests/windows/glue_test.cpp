// The activation-context wrappers, on the module's own code linked into the
// test: the kept context is the active one while the dialog runs, and the
// one before is back afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "plugin/glue/ActivationContext.h"

namespace {

HANDLE gSeenInDialog = INVALID_HANDLE_VALUE;

INT_PTR CALLBACK NoteContext(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message != WM_INITDIALOG) return FALSE;
  HANDLE current = nullptr;
  if (GetCurrentActCtx(&current)) {
    gSeenInDialog = current;
    ReleaseActCtx(current);
  }
  EndDialog(dialog, 7);
  return TRUE;
}

// A dialog with no controls, as the window system reads it.
struct EmptyDialog {
  DLGTEMPLATE head{WS_POPUP | WS_CAPTION, 0, 0, 0, 0, 80, 40};
  WORD menu = 0, windowClass = 0, title = 0;
};

TEST(ActivationContext, TheKeptContextIsActiveWhileTheDialogRuns) {
  const auto manifest = std::filesystem::temp_directory_path() / "targa-glue-test.manifest";
  std::ofstream(manifest) << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                             "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" "
                             "manifestVersion=\"1.0\">\n"
                             "<assemblyIdentity type=\"win32\" name=\"Targa.GlueTest\" "
                             "version=\"1.0.0.0\" processorArchitecture=\"x86\"/>\n"
                             "</assembly>\n";
  const std::string source = manifest.string();
  ACTCTXA description{};
  description.cbSize = sizeof description;
  description.lpSource = source.c_str();
  HANDLE context = CreateActCtxA(&description);
  ASSERT_NE(context, INVALID_HANDLE_VALUE) << "error " << GetLastError();

  TargaKeepActivationContext();
  TargaReleaseActivationContext();  // as at detach: nothing is left kept
  TargaKeepActivationContext();
  gModuleActivationContext = context;
  EmptyDialog dialog;
  EXPECT_EQ(
      TargaDialogBoxIndirectParam(GetModuleHandleA(nullptr), &dialog.head, nullptr, NoteContext, 0),
      7);
  EXPECT_EQ(gSeenInDialog, context);
  HANDLE after = nullptr;
  ASSERT_TRUE(GetCurrentActCtx(&after));
  EXPECT_NE(after, context) << "deactivated after the call";
  if (after != nullptr) ReleaseActCtx(after);
  EXPECT_NE(TargaLoadLibrary("KERNEL32.DLL"), nullptr);

  gModuleActivationContext = INVALID_HANDLE_VALUE;
  ReleaseActCtx(context);
  std::filesystem::remove(manifest);
}

}  // namespace
