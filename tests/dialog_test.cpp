// The express dialogs: templates built from the descriptions, and the
// options dialog and the about box run through the window layer's scripted
// front end, at the Windows versions that change what they do.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "host/DialogTexts.h"
#include "host/Host.h"
#include "platform/pluginlib/ExpressDialog.h"
#include "platform/win32/Win32Layer.h"
#include "plugin/frame/TargaGlobals.h"
#include "plugin/resources/Resources.h"
#include "plugin/targa/DocumentInfo.h"

namespace {

// One control as stored in the template, with its position and size in dialog units. The id is
// widened with its sign, so a stored 0xFFFF reads as -1, the id the tests expect on group boxes
// and static texts.
struct Item {
  uint32_t style;
  int x, y, cx, cy;
  int id;
  uint16_t cls;
  std::string text;
};
struct Template {
  uint32_t style;
  int cx, cy;
  std::string title;
  std::vector<Item> items;
};

// Reads a DLGTEMPLATE back, as the window system does.
Template Parse(const std::vector<uint8_t>& t) {
  auto word = [&](size_t at) { return static_cast<uint16_t>(t[at] | (t[at + 1] << 8)); };
  // The low word comes first. Building the value from bytes also means that the offset needs no
  // particular alignment.
  auto dword = [&](size_t at) { return word(at) | (uint32_t{word(at + 2)} << 16); };
  // Reads a UTF-16 string and leaves the offset just past its NUL, so an empty string still takes
  // two bytes. Each character keeps its low byte only, which is enough for the ASCII texts
  // compared here.
  auto text = [&](size_t* at) {
    std::string s;
    while (word(*at) != 0) {
      s += static_cast<char>(word(*at));
      *at += 2;
    }
    *at += 2;
    return s;
  };
  Template r;
  r.style = dword(0);
  const int count = word(8);
  r.cx = static_cast<int16_t>(word(14));
  r.cy = static_cast<int16_t>(word(16));
  // The fixed head takes 18 bytes: style 4, extended style 4, item count 2, then x, y, cx and cy
  // at 2 each. The variable-length fields start right behind it.
  size_t at = 18;
  EXPECT_EQ(word(at), 0) << "no menu";
  EXPECT_EQ(word(at + 2), 0) << "the standard class";
  at += 4;
  r.title = text(&at);
  at += 2;  // point size
  // The typeface name is read only to move the offset past it. Parsing assumes that the template
  // carries a font, without looking at the style for it.
  text(&at);
  for (int i = 0; i < count; ++i) {
    // Item records start on a four-byte boundary counted from the start of the template: an offset
    // of 46 moves up to 48, while 48 stays. Without this step every field after an odd number of
    // words would be read two bytes early.
    at = (at + 3) & ~size_t{3};
    Item item;
    item.style = dword(at);
    item.x = static_cast<int16_t>(word(at + 8));
    item.y = static_cast<int16_t>(word(at + 10));
    item.cx = static_cast<int16_t>(word(at + 12));
    item.cy = static_cast<int16_t>(word(at + 14));
    item.id = static_cast<int16_t>(word(at + 16));
    at += 18;
    // 0xFFFF announces a predefined window class given by number instead of by name, so the next
    // word is the class itself.
    EXPECT_EQ(word(at), 0xFFFF);
    item.cls = word(at + 2);
    at += 4;
    item.text = text(&at);
    EXPECT_EQ(word(at), 0) << "no creation data";
    at += 2;
    r.items.push_back(item);
  }
  // The walk has to end exactly at the last byte. Trailing bytes, or an item count lower than the
  // items written, would show up here.
  EXPECT_EQ(at, t.size());
  return r;
}

// Finds the module's resource with this id and builds its template. The check inside does not stop
// the caller, so a failed build goes on to the parser with whatever the builder left in the
// vector.
std::vector<uint8_t> Description(int16_t id) {
  const auto bytes = targa::FindModuleResource(kResourceEXVW, id);
  std::vector<uint8_t> out;
  EXPECT_TRUE(pluginlib::BuildDialogTemplate(bytes.data, bytes.size, &out));
  return out;
}

// The right and bottom edges may touch the dialog's own, since those bounds are inclusive. Width
// must be positive; height is not tested.
void ExpectInside(const Template& t) {
  for (const Item& i : t.items) {
    EXPECT_GE(i.x, 0) << i.text;
    EXPECT_GE(i.y, 0) << i.text;
    EXPECT_LE(i.x + i.cx, t.cx) << i.text;
    EXPECT_LE(i.y + i.cy, t.cy) << i.text;
    EXPECT_GT(i.cx, 0) << i.text;
  }
}

TEST(ExpressDialog, OptionsTemplate) {
  const Template t = Parse(Description(kOptionsDialogId));
  EXPECT_EQ(t.title, "Targa Options");
  EXPECT_TRUE(t.style & WS_CAPTION);
  EXPECT_TRUE(t.style & DS_MODALFRAME);
  struct Want {
    int id;
    uint32_t type;
    std::string text;
    bool group;
  };
  // The order is that of the template, and the position checks below index into it. A group flag
  // starts a new group at its control, so 1001 opens the group of three radios and the flag on
  // 1004 closes it; arrow keys then stay among the radios.
  const Want want[] = {
      {-1, BS_GROUPBOX, "Resolution", false},
      {1001, BS_AUTORADIOBUTTON, "16 bits/pixel", true},
      {1002, BS_AUTORADIOBUTTON, "24 bits/pixel", false},
      {1003, BS_AUTORADIOBUTTON, "32 bits/pixel", false},
      {1004, BS_AUTOCHECKBOX, "Compress (RLE)", true},
      {1, BS_DEFPUSHBUTTON, "OK", true},
      {2, BS_PUSHBUTTON, "Cancel", true},
  };
  // This has to stop the test on a mismatch, because the loop indexes the wanted list by the
  // number of parsed items.
  ASSERT_EQ(t.items.size(), std::size(want)) << "the off-screen user item has no control";
  for (size_t i = 0; i < t.items.size(); ++i) {
    SCOPED_TRACE(want[i].text);
    EXPECT_EQ(t.items[i].id, want[i].id);
    EXPECT_EQ(t.items[i].cls, kButtonClass);
    // Button types are numbers, not independent flags: BS_AUTORADIOBUTTON is 9 and shares a bit
    // with BS_DEFPUSHBUTTON, which is 1. The whole type field is therefore masked out and
    // compared.
    EXPECT_EQ(t.items[i].style & BS_TYPEMASK, want[i].type);
    EXPECT_EQ(t.items[i].text, want[i].text);
    EXPECT_EQ((t.items[i].style & WS_GROUP) != 0, want[i].group);
    EXPECT_TRUE(t.items[i].style & WS_CHILD);
    EXPECT_TRUE(t.items[i].style & WS_VISIBLE);
  }
  ExpectInside(t);
  // The radios lie inside their group box; OK stands above Cancel, right of it.
  for (size_t i = 1; i <= 3; ++i) {
    EXPECT_GT(t.items[i].y, t.items[0].y);
    EXPECT_LE(t.items[i].y + t.items[i].cy, t.items[0].y + t.items[0].cy);
    EXPECT_GT(t.items[i].x, t.items[0].x);
  }
  // Items 5 and 6 are OK and Cancel, and a smaller y is higher up. The second check places the
  // left edge of OK beyond the right edge of the group box, item 0.
  EXPECT_LT(t.items[5].y, t.items[6].y);
  EXPECT_GT(t.items[5].x, t.items[0].x + t.items[0].cx);
}

TEST(ExpressDialog, AboutTemplate) {
  const Template t = Parse(Description(kAboutDialogId));
  EXPECT_EQ(t.title, "About Targa Format");
  std::vector<std::string> texts;
  for (const Item& i : t.items) {
    EXPECT_EQ(i.cls, kStaticClass);
    EXPECT_EQ(i.id, -1);
    texts.push_back(i.text);
  }
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], "Targa Format");
  EXPECT_EQ(texts[3], "A plug-in image format module that reads");
  EXPECT_EQ(texts[4], "writes TGA, VDA, ICB and VST formats.");
  EXPECT_EQ(t.items[0].y, t.items[1].y) << "name and version on one row";
  ExpectInside(t);
  // What the command prints of it where it cannot be shown.
  texts.insert(texts.begin(), t.title);
  EXPECT_EQ(tgahost::DialogTexts(Description(kAboutDialogId).data()), texts);
}

// A description as the module stores it: the head, the text, one NUL.
std::vector<uint8_t> Stored(const std::string& text) {
  std::vector<uint8_t> b(text.size() + 3, 0);
  b[0] = 0xFD;
  b[1] = 0xFF;
  std::memcpy(b.data() + 2, text.data(), text.size());
  return b;
}

bool Builds(const std::vector<uint8_t>& stored) {
  std::vector<uint8_t> out;
  return pluginlib::BuildDialogTemplate(stored.data(), stored.size(), &out);
}

TEST(ExpressDialog, MalformedDescriptionsGiveNothing) {
  const char* bad[] = {
      "",
      "dialog(name: 'x')",
      "dialog(name: 'x') {",
      "dialog(name: 'x' { static_text(name: 'a'); }",
      "dialog(name: 'unclosed) { static_text(name: 'a'); }",
      "dialog(name 'x') { static_text(name: 'a'); }",
      "dialog(name: 'x') { static_text(name: 'a') }",
      "dialog(name: 'x') { static_text(name: 'a'); } trailing",
      "use_mac_appearance = ; dialog(name: 'x') { static_text(name: 'a'); }",
      "group(placement: place_row) { static_text(name: 'a'); }",  // not a dialog
      "dialog(name: 'x') { }",                                    // nothing to show
      "dialog(name: 'x') { static_text(name: 999999999999); }",
  };
  for (const char* text : bad) EXPECT_FALSE(Builds(Stored(text))) << text;
}

TEST(ExpressDialog, DeepNestingIsRefusedRatherThanFollowed) {
  std::string deep = "dialog(name: 'x') ";
  for (int i = 0; i < 100; ++i) deep += "{ group(placement: place_row) ";
  EXPECT_FALSE(Builds(Stored(deep)));
}

TEST(ExpressDialog, TheStoredFormNeedsItsHeadAndOneNulAtTheEnd) {
  auto good = Stored("dialog(name: 'x') { static_text(name: 'a'); }");
  EXPECT_TRUE(Builds(good));
  good[0] = 0xFE;
  EXPECT_FALSE(Builds(good));
  good[0] = 0xFD;
  good.back() = ' ';
  EXPECT_FALSE(Builds(good));
}

// ---- through the module ------------------------------------------------------

// A fake CTL3D32.DLL that records its calls.
std::vector<std::string> gCtl3dCalls;
extern "C" BOOL FakeRegister(HINSTANCE) {
  gCtl3dCalls.push_back("Ctl3dRegister");
  return TRUE;
}
extern "C" BOOL FakeUnregister(HINSTANCE) {
  gCtl3dCalls.push_back("Ctl3dUnregister");
  return TRUE;
}
// The flags are logged in decimal, so a mask of 0xFFFF appears as 65535 in the expected list.
extern "C" BOOL FakeSubclass(HWND, DWORD flags) {
  gCtl3dCalls.push_back("Ctl3dSubclassDlgEx " + std::to_string(flags));
  return TRUE;
}
// Plays the part of GetProcAddress for the fake library: exact, case-sensitive names, and null for
// any other. The casts pass through a plain void function type because the fakes have different
// signatures from FARPROC.
FARPROC Ctl3dLookup(const char* name) {
  using Generic = void (*)(void);
  if (std::strcmp(name, "Ctl3dRegister") == 0)
    return reinterpret_cast<FARPROC>(reinterpret_cast<Generic>(FakeRegister));
  if (std::strcmp(name, "Ctl3dUnregister") == 0)
    return reinterpret_cast<FARPROC>(reinterpret_cast<Generic>(FakeUnregister));
  if (std::strcmp(name, "Ctl3dSubclassDlgEx") == 0)
    return reinterpret_cast<FARPROC>(reinterpret_cast<Generic>(FakeSubclass));
  return nullptr;
}

// Every test gets a freshly loaded module and a host of its own, with the scripted front end in
// place of real windows. Tests that need another Windows version call Load again.
class DialogTest : public ::testing::Test {
 protected:
  // Loads the module afresh, so that its start-up reads `version`.
  void Load(DWORD version = 0x23F00206) {
    // Order matters: the handle is released through the host that holds it, and the host was built
    // on the module, so it goes before the module does.
    if (host_ && host_->record().documentInfo) host_->DisposeHandle(host_->record().documentInfo);
    host_.reset();
    module_.reset();
    // In the default value the low byte is the major version 6, the next byte the minor version 2,
    // and the clear top bit means NT. It must be set before the load.
    Win32SetVersion(version);
    std::string error;
    module_ = tgahost::Module::Load(TARGA_MODULE_PATH, &error);
    ASSERT_NE(module_, nullptr) << error;
    host_ = std::make_unique<tgahost::Host>(*module_);
    win32::ClearDialogs();
    // Cleared after loading, so that the tests see only the calls made while a dialog runs.
    gCtl3dCalls.clear();
    Win32UseFrontEnd(kWin32Script);
  }
  void SetUp() override {
    Win32RegisterLibrary("CTL3D32.DLL", Ctl3dLookup);
    Load();
  }
  // The registered library, the front end and the version are global to the process, so they are
  // put back for whichever test runs next.
  void TearDown() override {
    if (host_ && host_->record().documentInfo) host_->DisposeHandle(host_->record().documentInfo);
    host_.reset();
    module_.reset();
    Win32RegisterLibrary("CTL3D32.DLL", nullptr);
    Win32UseFrontEnd(kWin32Auto);
    Win32SetVersion(0x23F00206);
  }
  // Options start for an RGB image of `planes` planes, the dialog answering
  // with `clicks`.
  int16_t Options(int planes, std::vector<int> clicks) {
    // The script gets a pointer into the parameter, which lives until this function returns and so
    // covers the whole call below.
    Win32SetScript(clicks.data(), static_cast<int>(clicks.size()));
    HostFormatRecord& r = host_->record();
    r.imageMode = 3;
    r.planeCount = static_cast<int16_t>(planes);
    return host_->Call(SelectorOptionsStart);
  }
  // A handle points to a pointer, hence the double dereference. The record's handle must already
  // be set, which the tests ensure by running the options dialog first.
  TargaDocumentInfo* Info() {
    return static_cast<TargaDocumentInfo*>(*host_->record().documentInfo);
  }
  // Maps control ids to their check state. Controls that share an id, such as -1, collapse into
  // one entry, the last one winning.
  std::map<int, bool> Checked(size_t dialog = 0) {
    std::map<int, bool> checked;
    for (const auto& c : win32::Dialogs().at(dialog).controls) checked[c.id] = c.checked;
    return checked;
  }
  std::unique_ptr<tgahost::Module> module_;
  std::unique_ptr<tgahost::Host> host_;
};

TEST_F(DialogTest, PreselectionFollowsTheDepth) {
  struct Case {
    int planes;   // the depth is planes x 8, in 8 bits, at most 32
    int checked;  // 0: none
  };
  // Five planes give 40, which is capped to 32 and selects 1003. Thirty-two planes give 256, which
  // wraps to 0 in eight bits before the cap and selects no radio, as do 8 and 0.
  const Case cases[] = {{2, 1001}, {3, 1002}, {4, 1003}, {5, 1003}, {1, 0}, {0, 0}, {32, 0}};
  for (const Case& c : cases) {
    win32::ClearDialogs();
    EXPECT_EQ(Options(c.planes, {IDCANCEL}), ResultUserCanceled) << c.planes;
    ASSERT_EQ(win32::Dialogs().size(), 1u);
    const auto checked = Checked();
    for (int id : {1001, 1002, 1003})
      EXPECT_EQ(checked.at(id), id == c.checked) << c.planes << " " << id;
    EXPECT_EQ(Info()->saveDepthChosen, 0);
    // Repeats the module's arithmetic, wrap first and cap second. The preset is already in the
    // document info although the user cancelled; only the chosen flag stays 0.
    const auto preset = static_cast<uint8_t>(c.planes * 8);
    EXPECT_EQ(Info()->saveDepth, preset > 32 ? 32 : preset) << "cancel stores nothing";
  }
}

TEST_F(DialogTest, OkStoresTheChoice) {
  // No radio checked (8 bits): OK stores 32.
  EXPECT_EQ(Options(1, {IDOK}), ResultOk);
  EXPECT_EQ(Info()->saveDepth, 32);
  EXPECT_EQ(Info()->saveDepthChosen, 1);
  EXPECT_EQ(Info()->saveCompressed, 0);
  // A click checks one radio and clears the others; the check box toggles.
  EXPECT_EQ(Options(3, {1001, 1004, IDOK}), ResultOk);
  EXPECT_EQ(Info()->saveDepth, 16);
  EXPECT_EQ(Info()->saveCompressed, 1);
  // Dialogs are not cleared within this test, so index 1 is the second one shown.
  const auto checked = Checked(1);
  EXPECT_TRUE(checked.at(1001));
  EXPECT_FALSE(checked.at(1002));
  EXPECT_FALSE(checked.at(1003));
  EXPECT_EQ(win32::Dialogs()[1].commands, (std::vector<int>{1001, 1004, IDOK}));
  // The stored compression presets the next dialog; unticking stores 0.
  EXPECT_EQ(Options(3, {1004, 1002, IDOK}), ResultOk);
  EXPECT_EQ(Info()->saveCompressed, 0);
  EXPECT_EQ(Info()->saveDepth, 24);
}

TEST_F(DialogTest, SuitesAroundEveryDialog) {
  EXPECT_EQ(Options(3, {IDCANCEL}), ResultUserCanceled);
  EXPECT_EQ(Options(3, {IDCANCEL}), ResultUserCanceled);
  std::vector<std::string> calls;
  for (const auto& c : host_->suiteCalls)
    calls.push_back((c.acquire ? "+" : "-") + c.name + " " + std::to_string(c.version));
  // The outer acquire of the dialog suite is released last. Between the two, three suites are
  // acquired and then released in the same order, not in reverse.
  const std::vector<std::string> one = {
      "+QVL Dialog Suite 3",  // the express-dialog support of the utility library
      "+QVL Dialog Suite 3", "+QVL Item Suite 4", "+QVL Notifier Suite 1",
      "-QVL Dialog Suite 3", "-QVL Item Suite 4", "-QVL Notifier Suite 1",
      "-QVL Dialog Suite 3"};
  // Two cancelled dialogs must log exactly twice the sequence, which shows that no suite stays
  // acquired or is cached between them.
  std::vector<std::string> two = one;
  two.insert(two.end(), one.begin(), one.end());
  EXPECT_EQ(calls, two);

  // A refused suite stops the rest; the dialog is still shown.
  host_->suiteCalls.clear();
  // The refused request is logged as an attempt but gets no release, and the notifier suite is not
  // asked for. The two dialog suite acquires before it are still paired with releases.
  host_->faults.refuseSuite = "QVL Item Suite";
  win32::ClearDialogs();
  EXPECT_EQ(Options(3, {IDOK}), ResultOk);
  EXPECT_EQ(win32::Dialogs().size(), 1u);
  calls.clear();
  for (const auto& c : host_->suiteCalls) calls.push_back((c.acquire ? "+" : "-") + c.name);
  EXPECT_EQ(calls,
            (std::vector<std::string>{"+QVL Dialog Suite", "+QVL Dialog Suite", "+QVL Item Suite",
                                      "-QVL Dialog Suite", "-QVL Dialog Suite"}));
}

TEST_F(DialogTest, SystemColoursOnlyOnTheWindows95Family) {
  // NT 6.2: the system paints the dialog.
  EXPECT_EQ(Options(3, {IDCANCEL}), ResultUserCanceled);
  const auto& plain = win32::Dialogs()[0].drawLog;
  EXPECT_NE(std::find(plain.begin(), plain.end(), "erased by the system"), plain.end());
  for (const std::string& line : win32::CallLog()) {
    EXPECT_EQ(line.find("CreateSolidBrush"), std::string::npos) << line;
    EXPECT_EQ(line.find("-> brush"), std::string::npos) << line;
  }
  // Windows 95 (4.0, top bit set): button-face brush and backgrounds.
  Load(0xC0000004);
  EXPECT_EQ(Options(3, {IDCANCEL}), ResultUserCanceled);
  const auto& log = win32::Dialogs()[0].drawLog;
  // Compares only the start of a line, so log entries may carry further details after the expected
  // words.
  auto has = [&](const std::string& prefix) {
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  const auto& calls = win32::CallLog();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "CreateSolidBrush f0f0f0") << "made before the dialog";
  EXPECT_EQ(calls.back(), "DeleteObject") << "deleted after it";
  EXPECT_TRUE(has("ExtTextOutA 0,0 opaque=1"));
  EXPECT_TRUE(has("erased by the dialog"));
  EXPECT_TRUE(has("SetBkMode TRANSPARENT"));
  EXPECT_TRUE(has("SetBkColor f0f0f0"));
  // Windows asks for a radio button's colours with the message for static controls, and for a push
  // button's with the button message. That is why 1001 and 1 appear under different names.
  EXPECT_TRUE(has("WM_CTLCOLORSTATIC 1001 -> brush"));
  EXPECT_TRUE(has("WM_CTLCOLORBTN 1 -> brush"));
}

TEST_F(DialogTest, Ctl3dOnlyBelowVersionFour) {
  // The major versions are 6, 4 and 4. The last two differ in the top bit, so the library is left
  // alone on both families from version 4 on.
  for (DWORD version : {0x23F00206u, 0xC0000004u, 0x00000004u}) {
    Load(version);
    EXPECT_EQ(Options(3, {IDCANCEL}), ResultUserCanceled);
    EXPECT_TRUE(gCtl3dCalls.empty()) << std::hex << version;
  }
  Load(0x00000003);  // 3.x
  EXPECT_EQ(Options(3, {IDCANCEL}), ResultUserCanceled);
  EXPECT_EQ(gCtl3dCalls, (std::vector<std::string>{"Ctl3dRegister", "Ctl3dSubclassDlgEx 65535",
                                                   "Ctl3dUnregister"}));
}

TEST_F(DialogTest, AboutBoxEndsOnOkOrCancel) {
  for (int button : {IDOK, IDCANCEL}) {
    win32::ClearDialogs();
    Win32SetScript(&button, 1);
    // The value passed in comes back as the result, so showing the about box leaves it unchanged
    // whichever button ends it.
    EXPECT_EQ(host_->Call(SelectorAbout, 77), 77);
    ASSERT_EQ(win32::Dialogs().size(), 1u);
    EXPECT_EQ(win32::Dialogs()[0].title, "About Targa Format");
    EXPECT_EQ(win32::Dialogs()[0].result, button);
  }
}

}  // namespace
