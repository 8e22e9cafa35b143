// The Linux window layer: dialog boxes from in-memory templates, buttons with
// Windows' own click rules, a few GDI calls, the version, library loading and
// module resources. Dialogs meet a person through a terminal front end, or a
// script of clicks for tests and automation.
#include "platform/win32/Win32Layer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <tuple>

// What an HINSTANCE points at here. FindResourceA asks the accessor for a resource's bytes, so a
// module is known by that one function.
struct Win32Module {
  Win32ResourceAccessor accessor;
};

// What an HRSRC points at. The bytes stay where the module's accessor put them; this holds only
// their address and size.
struct Win32Resource {
  const void* bytes;
  uint32_t size;
};

struct Win32Brush {
  COLORREF color;
};

struct Win32DeviceContext {
  int mode = OPAQUE;
  COLORREF background = 0xFFFFFF;
};

// One type serves as both the dialog and its controls, so one HWND type covers the two. The dialog
// owns its controls through unique_ptr, which keeps a control's address valid while the vector
// grows during parsing.
struct Win32Window {
  Win32Window* parent = nullptr;
  // Dialog
  std::string title;
  // In the dialog units of the template, never turned into pixels. GetWindowRect, SetWindowPos and
  // the renderers all work in these units.
  RECT rect{};
  DLGPROC proc = nullptr;
  // Set by EndDialog and watched by the front ends, which leave their loops once the message in
  // progress has returned.
  bool ended = false;
  INT_PTR result = 0;
  std::vector<std::unique_ptr<Win32Window>> controls;
  Win32DeviceContext dc;
  // Control
  int id = 0;
  WORD cls = 0;
  DWORD style = 0;
  bool checked = false;
};

namespace win32 {

namespace {

DWORD gVersion = 0x23F00206;  // NT family, 6.2
int gFrontEnd = kWin32Auto;
// Control ids still to be clicked, taken from the front. Ids that one dialog leaves over go to the
// next.
std::deque<int> gScript;
// Stays true after the script has run empty, so a later dialog in automatic mode is still
// scripted, and therefore cancelled, and does not wait for a person.
bool gScriptSet = false;
std::map<std::string, Win32ProcLookup> gLibraries;
std::vector<DialogRecord> gDialogs;
std::string gLastScreen;
// Points at the newest element of gDialogs while a dialog runs, so it holds only until that vector
// grows or is cleared. Log and Send add to the record through it.
DialogRecord* gCurrent = nullptr;
std::string gNote;
// The terminal a dialog holds, and its settings before: for Win32RestoreTerminal.
std::atomic<int> gHeldTerminal{-1};
// Filled in before gHeldTerminal receives the descriptor, so whoever takes a descriptor from there
// also finds the settings that belong to it.
termios gHeldSettings{};

std::string ToUpper(std::string s) {
  // The cast matters: toupper is undefined for a negative char other than EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> gCalls;

void Log(const std::string& line) {
  gCalls.push_back(line);
  if (gCurrent) gCurrent->drawLog.push_back(line);
}

// Reads the UTF-16 string or ordinal at `p`; returns the text and moves `p`.
std::string ReadSz(const WORD*& p, WORD* ordinal = nullptr) {
  std::string s;
  // 0xFFFF announces an ordinal in the next word: two words in all, no terminator, and the
  // returned text is empty.
  if (*p == 0xFFFF) {
    if (ordinal) *ordinal = p[1];
    p += 2;
    return s;
  }
  while (*p != 0) {
    // One byte for each UTF-16 unit, with '?' for anything outside ASCII, so the length of a text
    // equals its columns on the screen.
    s += static_cast<char>(*p < 0x80 ? *p : '?');
    ++p;
  }
  ++p;
  return s;
}

// Rounds up to a multiple of four, where each item of a template starts: 0x1002 becomes 0x1004,
// and 0x1004 stays as it is.
const WORD* AlignDword(const WORD* p) {
  auto v = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<const WORD*>((v + 3) & ~uintptr_t{3});
}

// Walks the packed template from front to back. Each field starts where the one before it ended,
// so even unused fields have to be read to find the next. No size is passed in, so the counts and
// terminators in the template must be right.
bool ParseTemplate(const DLGTEMPLATE* t, Win32Window* dialog) {
  if (t == nullptr) return false;
  dialog->rect = {t->x, t->y, t->x + t->cx, t->y + t->cy};
  const WORD* p = reinterpret_cast<const WORD*>(t + 1);
  ReadSz(p);  // menu
  ReadSz(p);  // class
  dialog->title = ReadSz(p);
  // The point size and font name are present only with this style. Reading them without it, or
  // leaving them unread with it, would shift every item after them.
  if (t->style & DS_SETFONT) {
    ++p;  // point size
    ReadSz(p);
  }
  for (WORD i = 0; i < t->cdit; ++i) {
    p = AlignDword(p);
    const auto* item = reinterpret_cast<const DLGITEMTEMPLATE*>(p);
    auto control = std::make_unique<Win32Window>();
    control->parent = dialog;
    control->style = item->style;
    // Sign-extended, so an id stored as 0xFFFF becomes -1 and matches a caller that looks for -1.
    control->id = static_cast<int16_t>(item->id);
    control->rect = {item->x, item->y, item->x + item->cx, item->y + item->cy};
    p = reinterpret_cast<const WORD*>(item + 1);
    // Stays 0 for a class given by name; only an ordinal class is recorded.
    WORD cls = 0;
    ReadSz(p, &cls);
    control->cls = cls;
    control->title = ReadSz(p);
    // The number of creation-data bytes after this word. They are skipped, and the next pass
    // aligns the pointer again.
    const WORD extra = *p++;
    p = reinterpret_cast<const WORD*>(reinterpret_cast<const uint8_t*>(p) + extra);
    dialog->controls.push_back(std::move(control));
  }
  return true;
}

// The first match in template order wins, so of several controls sharing an id only the first can
// be reached. A null dialog or an unknown id gives null.
Win32Window* Find(HWND dialog, int id) {
  if (dialog == nullptr) return nullptr;
  for (auto& c : dialog->controls)
    if (c->id == id) return c.get();
  return nullptr;
}

// Static and button styles share the same low bits: SS_CENTER and BS_DEFPUSHBUTTON are both 1.
// Returning ~0, which no masked style can equal, keeps a centred label from passing for a push
// button.
DWORD ButtonType(const Win32Window* c) {
  return c->cls == kButtonClass ? c->style & BS_TYPEMASK : ~0u;
}
// Only the auto kinds count as radio buttons and check boxes; the manual kinds are not Clickable
// and get neither focus nor a mark.
bool IsRadio(const Win32Window* c) { return ButtonType(c) == BS_AUTORADIOBUTTON; }
bool IsCheck(const Win32Window* c) { return ButtonType(c) == BS_AUTOCHECKBOX; }
bool IsPush(const Win32Window* c) {
  return ButtonType(c) == BS_PUSHBUTTON || ButtonType(c) == BS_DEFPUSHBUTTON;
}
bool Clickable(const Win32Window* c) { return IsRadio(c) || IsCheck(c) || IsPush(c); }

// Falls back to IDOK even when no control has that id; Click then still sends the command, with a
// null control.
int DefaultButton(Win32Window* dialog) {
  for (auto& c : dialog->controls)
    if (ButtonType(c.get()) == BS_DEFPUSHBUTTON) return c->id;
  return IDOK;
}

void Send(Win32Window* dialog, UINT message, WPARAM w, LPARAM l) {
  // Recorded before the procedure runs, so the record keeps the command that ended the dialog.
  if (message == WM_COMMAND && gCurrent) gCurrent->commands.push_back(LOWORD(w));
  dialog->proc(dialog, message, w, l);
}

// A click does what Windows does: an auto radio button checks itself and
// clears the others of its group, an auto check box toggles; then the dialog
// procedure hears of it.
void Click(Win32Window* dialog, int id) {
  // May be null: a click on an id without a control changes no state but still sends the command.
  // That is how Esc reaches a dialog that has no Cancel button.
  Win32Window* c = Find(dialog, id);
  if (c != nullptr && IsRadio(c)) {
    // The group: from the nearest WS_GROUP at or before the control to the next one.
    size_t index = 0;
    while (dialog->controls[index].get() != c) ++index;
    // Take radio A (WS_GROUP), radio B and an OK button (WS_GROUP). A click on B walks back to
    // index 0, clears A, checks B and stops at index 2. Without a WS_GROUP before it, the group
    // starts at the first control.
    size_t start = index;
    while (start > 0 && !(dialog->controls[start]->style & WS_GROUP)) --start;
    for (size_t i = start; i < dialog->controls.size(); ++i) {
      Win32Window* other = dialog->controls[i].get();
      if (i > start && (other->style & WS_GROUP)) break;
      if (IsRadio(other)) other->checked = other == c;
    }
  } else if (c != nullptr && IsCheck(c)) {
    c->checked = !c->checked;
  }
  // Sent after the marks have changed, so a procedure that calls IsDlgButtonChecked sees the new
  // state.
  Send(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
       reinterpret_cast<LPARAM>(c));
}

// Background and colours, as Windows asks a dialog when it paints.
void Paint(Win32Window* dialog) {
  Log("WM_ERASEBKGND");
  // The procedure gets the dialog's own device context. GDI calls made on it change that context
  // and add to the log, which is the visible result of painting here.
  const INT_PTR erased =
      dialog->proc(dialog, WM_ERASEBKGND, reinterpret_cast<WPARAM>(&dialog->dc), 0);
  Log(erased ? "erased by the dialog" : "erased by the system");
  for (auto& c : dialog->controls) {
    // Group boxes, radio buttons and check boxes ask for their colours as static text does; push
    // buttons use the button message.
    const UINT message = c->cls == kStaticClass || ButtonType(c.get()) == BS_GROUPBOX ||
                                 IsRadio(c.get()) || IsCheck(c.get())
                             ? WM_CTLCOLORSTATIC
                             : WM_CTLCOLORBTN;
    const INT_PTR brush = dialog->proc(dialog, message, reinterpret_cast<WPARAM>(&dialog->dc),
                                       reinterpret_cast<LPARAM>(c.get()));
    char line[96];
    std::snprintf(line, sizeof line, "%s %d -> %s",
                  message == WM_CTLCOLORSTATIC ? "WM_CTLCOLORSTATIC" : "WM_CTLCOLORBTN", c->id,
                  brush ? "brush" : "default");
    Log(line);
  }
}

// ---- the terminal front end --------------------------------------------------

struct Terminal {
  int fd = -1;
  termios saved{};
  bool raw = false;
  ~Terminal() {
    gHeldTerminal.store(-1);
    if (raw) tcsetattr(fd, TCSANOW, &saved);
    if (fd >= 0) {
      const char* show = "\x1b[?25h";
      (void)!write(fd, show, std::strlen(show));
      close(fd);
    }
  }
  bool Open() {
    fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    if (tcgetattr(fd, &saved) != 0) return false;
    termios t = saved;
    // Ctrl-C comes as a key: it cancels the dialog.
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    gHeldSettings = saved;
    gHeldTerminal.store(fd);
    raw = tcsetattr(fd, TCSANOW, &t) == 0;
    return raw;
  }
  // The terminal's width in columns (80 when it does not say).
  int Columns() const {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
  }
  void Put(const std::string& s) { (void)!write(fd, s.data(), s.size()); }
  int Key() {
    unsigned char c = 0;
    if (read(fd, &c, 1) != 1) return -1;
    if (c == 0x03) return 0x1b;  // Ctrl-C
    if (c != 0x1b) return c;
    // An escape sequence (arrow keys) or Esc alone.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) return 0x1b;
    unsigned char seq[2] = {};
    if (read(fd, seq, 1) != 1 || seq[0] != '[') return 0x1b;
    if (read(fd, seq + 1, 1) != 1) return 0x1b;
    switch (seq[1]) {
      case 'A':
        return 'U';
      case 'B':
        return 'D';
      case 'C':
        return 'R';
      case 'D':
        return 'L';
      case 'Z':
        return 'B';  // Shift-Tab
      default:
        return 0;
    }
  }
};

// `text` broken into lines of at most `width` columns, at spaces where it can.
std::vector<std::string> Wrap(const std::string& text, int width) {
  std::vector<std::string> lines;
  // At least 8 columns, which also keeps a zero or negative width from becoming a useless size_t.
  const size_t w = static_cast<size_t>(std::max(width, 8));
  size_t start = 0;
  // The comparison includes the end, so an empty text still gives one empty line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (line.size() > w) {
      // A space exactly at the limit counts, since the piece before it just fits. With width 8,
      // "Save the file" is cut at index 8 into "Save the" and "file", and the space is dropped.
      size_t cut = line.rfind(' ', w);
      // A word longer than the line is cut at the limit; a cut at 0 would give an empty line.
      if (cut == std::string::npos || cut == 0) cut = w;
      lines.push_back(line.substr(0, cut));
      line.erase(0, line[cut] == ' ' ? cut + 1 : cut);
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The dialog's width in columns as Render draws it.
int RenderedWidth(Win32Window* dialog) {
  // Four units to a column, plus room for the frame: a dialog 200 units wide takes 54 columns.
  // RunTerminal compares this with the terminal's width, so it must agree with the grid in Render.
  return static_cast<int>((dialog->rect.right - dialog->rect.left) / 4) + 4;
}

std::string ControlText(Win32Window* c, bool focused) {
  // The unfocused mark is a space, so moving the focus shifts no text. A focused default button
  // reads ">< OK >".
  const std::string mark = focused ? ">" : " ";
  if (IsRadio(c)) return mark + (c->checked ? "(*) " : "( ) ") + c->title;
  if (IsCheck(c)) return mark + (c->checked ? "[x] " : "[ ] ") + c->title;
  if (IsPush(c)) {
    const bool def = ButtonType(c) == BS_DEFPUSHBUTTON;
    return mark + (def ? "<" : "[") + " " + c->title + " " + (def ? ">" : "]");
  }
  return c->title;
}

std::string Render(Win32Window* dialog, int focus) {
  // Columns follow the dialog units (4 to a character); rows are the distinct
  // tops of the controls (and the bottoms of group boxes), in order.
  std::vector<LONG> tops;
  for (auto& c : dialog->controls) {
    tops.push_back(c->rect.top);
    if (ButtonType(c.get()) == BS_GROUPBOX) tops.push_back(c->rect.bottom);
  }
  std::sort(tops.begin(), tops.end());
  tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
  auto rowOf = [&](LONG y) {
    // Row 0 is the frame, hence the 1. With tops 10, 30 and 50, y 30 gives row 2, and y 40, which
    // is no top, gives row 3. A y past them all gives the bottom frame row.
    return static_cast<int>(std::lower_bound(tops.begin(), tops.end(), y) - tops.begin()) + 1;
  };
  const int width = RenderedWidth(dialog);
  const int height = static_cast<int>(tops.size()) + 2;
  std::vector<std::string> grid(static_cast<size_t>(height),
                                std::string(static_cast<size_t>(width), ' '));
  auto put = [&](int row, int col, const std::string& text) {
    // Text outside the grid is clipped, so a control that reaches past the dialog cannot write out
    // of bounds.
    if (row < 0 || row >= height) return;
    for (size_t i = 0; i < text.size(); ++i) {
      const int x = col + static_cast<int>(i);
      if (x >= 0 && x < width) grid[static_cast<size_t>(row)][static_cast<size_t>(x)] = text[i];
    }
  };
  // The frame and the title.
  put(0, 0, "+" + std::string(static_cast<size_t>(width - 2), '-') + "+");
  put(height - 1, 0, "+" + std::string(static_cast<size_t>(width - 2), '-') + "+");
  for (int r = 1; r < height - 1; ++r) {
    put(r, 0, "|");
    put(r, width - 1, "|");
  }
  put(0, 2, " " + dialog->title + " ");
  // Drawn in template order, so a later control overwrites what an earlier one put in the same
  // cells.
  for (auto& c : dialog->controls) {
    const int row = rowOf(c->rect.top);
    const int col = static_cast<int>(c->rect.left / 4) + 1;
    const int cols = static_cast<int>((c->rect.right - c->rect.left) / 4);
    // A group box's bottom is among the tops, so its lower edge has a row of its own even when no
    // control starts there.
    const int rows = rowOf(c->rect.bottom) - row;
    if (ButtonType(c.get()) == BS_GROUPBOX) {
      put(row, col, "+" + std::string(static_cast<size_t>(std::max(cols - 2, 0)), '-') + "+");
      put(row + rows, col,
          "+" + std::string(static_cast<size_t>(std::max(cols - 2, 0)), '-') + "+");
      for (int r = row + 1; r < row + rows; ++r) {
        put(r, col, "|");
        put(r, col + cols - 1, "|");
      }
      put(row, col + 2, " " + c->title + " ");
    } else if (IsRadio(c.get()) || IsCheck(c.get()) || IsPush(c.get())) {
      // One column to the left, so the focus mark sits before the control and its bracket falls on
      // the control's own column.
      put(row, col - 1, ControlText(c.get(), c->id == focus));
    } else if (c->cls == kStaticClass) {
      std::string text = c->title;
      int at = col;
      // Text of 10 characters in a control of 20 columns moves right by 5. Text that does not fit
      // stays at the left.
      if ((c->style & 0xF) == SS_CENTER && static_cast<int>(text.size()) < cols)
        at += (cols - static_cast<int>(text.size())) / 2;
      put(row, at, text);
    }
  }
  std::string out;
  for (const std::string& line : grid) out += line + "\n";
  return out;
}

// The dialog as a list, for a terminal narrower than the dialog: the title,
// then each group's heading with its controls under it, the other controls,
// and the push buttons last; every line fits `columns`.
std::string RenderNarrow(Win32Window* dialog, int focus, int columns) {
  // Sorts a list of pointers and leaves the controls alone, because their template order defines
  // the radio groups.
  std::vector<Win32Window*> order;
  for (auto& c : dialog->controls) order.push_back(c.get());
  std::stable_sort(order.begin(), order.end(), [](Win32Window* a, Win32Window* b) {
    return std::make_tuple(IsPush(a), a->rect.top, a->rect.left) <
           std::make_tuple(IsPush(b), b->rect.top, b->rect.left);
  });
  auto inside = [](Win32Window* c, Win32Window* group) {
    return c != group && c->rect.left >= group->rect.left && c->rect.right <= group->rect.right &&
           c->rect.top >= group->rect.top && c->rect.bottom <= group->rect.bottom;
  };
  std::vector<std::string> lines = {dialog->title, std::string(dialog->title.size(), '=')};
  std::string buttons;
  std::vector<Win32Window*> groups;
  for (Win32Window* c : order) {
    if (ButtonType(c) == BS_GROUPBOX) {
      groups.push_back(c);
      lines.push_back(c->title + ":");
      continue;
    }
    if (IsPush(c)) {
      const std::string b = ControlText(c, c->id == focus);
      // The 1 is the space between buttons. OK takes 7 columns with its mark and Cancel 11, so
      // both share a line of 19 columns but not one of 18.
      if (!buttons.empty() && static_cast<int>(buttons.size() + b.size()) + 1 > columns) {
        lines.push_back(buttons);
        buttons.clear();
      }
      buttons += (buttons.empty() ? "" : " ") + b;
      continue;
    }
    if (!IsRadio(c) && !IsCheck(c) && (c->cls != kStaticClass || c->title.empty())) continue;
    // Only boxes already met are checked, which suffices for a box above its controls, since the
    // list runs from top to bottom. The indent's column is taken off the wrapping width.
    const bool grouped =
        std::any_of(groups.begin(), groups.end(), [&](Win32Window* g) { return inside(c, g); });
    for (const std::string& l : Wrap(ControlText(c, c->id == focus), columns - (grouped ? 1 : 0)))
      lines.push_back((grouped ? " " : "") + l);
  }
  if (!buttons.empty()) lines.push_back(buttons);
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// The keys the dialog's controls answer to, and only those: moving needs two
// controls, Space a button to choose, Esc a Cancel button to cancel (else it
// closes, as Enter does in a box without buttons).
std::string KeyHelp(Win32Window* dialog) {
  size_t clickable = 0;
  bool choices = false;
  bool buttons = false;
  for (auto& c : dialog->controls) {
    clickable += Clickable(c.get());
    choices = choices || IsRadio(c.get()) || IsCheck(c.get());
    buttons = buttons || IsPush(c.get());
  }
  Win32Window* cancel = Find(dialog, IDCANCEL);
  std::vector<std::string> keys;
  if (clickable > 1) keys.push_back("Tab/Shift-Tab/arrows move");
  if (choices) keys.push_back("Space chooses");
  if (!buttons) return "Enter or Esc closes.";
  keys.push_back("Enter is the default button");
  keys.push_back(cancel != nullptr && IsPush(cancel) ? "Esc cancels" : "Esc closes");
  std::string help;
  for (size_t i = 0; i < keys.size(); ++i) help += (i == 0 ? "" : ", ") + keys[i];
  return help + ".";
}

void Show(Terminal& t, Win32Window* dialog, const std::string& screen, int columns) {
  // Hides the cursor, clears the screen and moves to the top left. Everything is collected into
  // one string and sent with a single write.
  std::string s = "\x1b[?25l\x1b[2J\x1b[H";
  auto add = [&s](const std::string& text) {
    for (char ch : text) {
      // Each line feed gets a carriage return, so lines start at the left edge whether or not the
      // terminal adds one.
      if (ch == '\n') s += "\r";
      s += ch;
    }
  };
  if (!gNote.empty())
    for (const std::string& line : Wrap(gNote, columns)) add(line + "\n");
  add(screen);
  std::string help;
  // The line break goes before each help line, so the screen does not end in one that could scroll
  // the top away.
  for (const std::string& line : Wrap(KeyHelp(dialog), columns)) help += "\n" + line;
  add(help);
  t.Put(s);
}

INT_PTR RunTerminal(Win32Window* dialog) {
  Terminal t;
  if (!t.Open()) return -1;
  // The dialog draws on the terminal's alternate screen; what was on the
  // screen before comes back when it ends.
  t.Put("\x1b[?1049h");
  std::vector<int> order;
  for (auto& c : dialog->controls)
    if (Clickable(c.get())) order.push_back(c->id);
  if (order.empty()) order.push_back(IDOK);
  size_t focus = 0;
  // Start on the checked radio button, as Windows does.
  for (size_t i = 0; i < order.size(); ++i) {
    Win32Window* c = Find(dialog, order[i]);
    if (c && IsRadio(c) && c->checked) focus = i;
  }
  while (!dialog->ended) {
    // Read afresh each time: the terminal may have been resized.
    const int columns = t.Columns();
    gLastScreen = RenderedWidth(dialog) <= columns ? Render(dialog, order[focus])
                                                   : RenderNarrow(dialog, order[focus], columns);
    Show(t, dialog, gLastScreen, columns);
    const int key = t.Key();
    if (key < 0) {
      Send(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      break;
    }
    if (key == '\t' || key == 'D' || key == 'R') focus = (focus + 1) % order.size();
    if (key == 'U' || key == 'L' || key == 'B') focus = (focus + order.size() - 1) % order.size();
    if (key == ' ') Click(dialog, order[focus]);
    if (key == '\r' || key == '\n') {
      Win32Window* c = Find(dialog, order[focus]);
      Click(dialog, c && IsPush(c) ? c->id : DefaultButton(dialog));
    }
    if (key == 0x1b) Click(dialog, IDCANCEL);
  }
  t.Put("\x1b[?1049l");
  return dialog->result;
}

// Clicks the scripted ids in turn and draws after each, so LastScreen shows the state after the
// last scripted click. Focus 0 marks no control unless one has that id.
INT_PTR RunScript(Win32Window* dialog) {
  gLastScreen = Render(dialog, 0);
  while (!dialog->ended) {
    if (gScript.empty()) {
      // The script ran out: the dialog is cancelled.
      Click(dialog, IDCANCEL);
      // A procedure that ignores Cancel would otherwise keep this loop running for ever.
      if (!dialog->ended) return -1;
      break;
    }
    const int id = gScript.front();
    gScript.pop_front();
    Click(dialog, id);
    gLastScreen = Render(dialog, 0);
  }
  return dialog->result;
}

// Shows the texts without asking anything, then cancels. The result is what the procedure gave
// EndDialog, or -1 if it did not end the dialog.
INT_PTR RunPrint(Win32Window* dialog) {
  std::printf("%s\n", dialog->title.c_str());
  for (auto& c : dialog->controls)
    if (!c->title.empty()) std::printf("%s\n", c->title.c_str());
  Click(dialog, IDCANCEL);
  return dialog->ended ? dialog->result : -1;
}

void LoadScriptFromEnvironment() {
  // A script set by Win32SetScript wins, and the environment is turned into a queue only once;
  // reading it again would replay clicks already used.
  if (gScriptSet) return;
  const char* env = std::getenv("TARGA_DIALOG_SCRIPT");
  if (env == nullptr) return;
  gScriptSet = true;
  gScript.clear();
  for (const char* p = env; *p;) {
    char* end = nullptr;
    const long id = std::strtol(p, &end, 10);
    // Stops at the first thing that is not a number and keeps the ids before it: "3,1,x" clicks 3,
    // then 1.
    if (end == p) break;
    gScript.push_back(static_cast<int>(id));
    p = *end == ',' ? end + 1 : end;
  }
}

}  // namespace

const std::vector<DialogRecord>& Dialogs() { return gDialogs; }
const std::vector<std::string>& CallLog() { return gCalls; }
void ClearDialogs() {
  gDialogs.clear();
  gCalls.clear();
}
std::string LastScreen() { return gLastScreen; }

}  // namespace win32

using namespace win32;

WIN32_LAYER_API HINSTANCE Win32AttachModule(Win32ResourceAccessor accessor) {
  // One instance per module for the life of the process, as Windows keeps it
  // while the module is loaded (a module loaded again finds its own).
  static std::vector<std::unique_ptr<Win32Module>> modules;
  for (auto& m : modules)
    if (m->accessor == accessor) return m.get();
  // Each module has its own allocation, so handles already given out stay valid when the vector
  // grows.
  modules.push_back(std::make_unique<Win32Module>(Win32Module{accessor}));
  return modules.back().get();
}

WIN32_LAYER_API void Win32SetVersion(DWORD version) { gVersion = version; }
WIN32_LAYER_API void Win32UseFrontEnd(int frontEnd) { gFrontEnd = frontEnd; }
// Replaces whatever is left of an earlier script. With a count of 0, the next scripted dialog is
// cancelled at once.
WIN32_LAYER_API void Win32SetScript(const int* ids, int count) {
  gScript.assign(ids, ids + count);
  gScriptSet = true;
}
WIN32_LAYER_API void Win32SetDialogNote(const char* text) { gNote = text ? text : ""; }

WIN32_LAYER_API void Win32RestoreTerminal() {
  // Taking the descriptor out makes a second call do nothing. It is not closed here; the Terminal
  // that opened it still does that.
  const int fd = gHeldTerminal.exchange(-1);
  if (fd < 0) return;
  tcsetattr(fd, TCSANOW, &gHeldSettings);
  const char* reset = "\x1b[?25h\x1b[?1049l";
  (void)!write(fd, reset, std::strlen(reset));
}

WIN32_LAYER_API void Win32RegisterLibrary(const char* name, Win32ProcLookup lookup) {
  // Names are stored in capitals and looked up the same way, so case does not matter. A null
  // lookup removes the entry, and with it the target of handles from LoadLibraryA.
  if (lookup)
    gLibraries[ToUpper(name)] = lookup;
  else
    gLibraries.erase(ToUpper(name));
}

WIN32_LAYER_API INT_PTR DialogBoxIndirectParamA(HINSTANCE, LPCDLGTEMPLATEA dialogTemplate, HWND,
                                                DLGPROC proc, LPARAM init) {
  // Lives on the stack, so the handles of the dialog and its controls are good only until this
  // call returns.
  Win32Window dialog;
  if (proc == nullptr || !ParseTemplate(dialogTemplate, &dialog)) return -1;
  dialog.proc = proc;
  // Added before the procedure first runs, so its calls and commands have a record to go to.
  gDialogs.push_back({dialog.title, dialog.rect, {}, {}, {}, 0});
  gCurrent = &gDialogs.back();
  LoadScriptFromEnvironment();
  // A local copy, so the automatic choice is made anew for each dialog.
  int frontEnd = gFrontEnd;
  if (frontEnd == kWin32Auto) {
    if (gScriptSet)
      frontEnd = kWin32Script;
    else if (isatty(STDIN_FILENO) && isatty(STDERR_FILENO))
      frontEnd = kWin32Terminal;
  }
  INT_PTR result = -1;
  // With no script and no terminal the mode is still automatic: the procedure is never called, the
  // result is -1, and the record is kept.
  if (frontEnd != kWin32Auto) {
    Win32Window* focus = nullptr;
    for (auto& c : dialog.controls)
      if (Clickable(c.get())) {
        focus = c.get();
        break;
      }
    // As on Windows, wParam names the control that would get the focus. The procedure's answer is
    // not used.
    proc(&dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), init);
    Paint(&dialog);
    // The procedure may have called EndDialog while it was being set up; then no front end runs
    // and its result stands.
    if (!dialog.ended) {
      switch (frontEnd) {
        case kWin32Terminal:
          result = RunTerminal(&dialog);
          break;
        case kWin32Print:
          result = RunPrint(&dialog);
          break;
        default:
          result = RunScript(&dialog);
          break;
      }
    } else {
      result = dialog.result;
    }
  }
  DialogRecord& record = gDialogs.back();
  // Copied after the run, so the record holds the final check marks and not those of the template.
  for (auto& c : dialog.controls)
    record.controls.push_back({c->id, c->cls, c->style, c->title, c->rect, c->checked});
  record.result = result;
  gCurrent = nullptr;
  return result;
}

// Only marks the dialog and stores the result; nothing is destroyed here, so the procedure may go
// on using its handles until the dialog call returns.
WIN32_LAYER_API BOOL EndDialog(HWND dialog, INT_PTR result) {
  if (dialog == nullptr) return FALSE;
  dialog->ended = true;
  dialog->result = result;
  return TRUE;
}

WIN32_LAYER_API BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  if (dialog == nullptr) return FALSE;
  for (auto& c : dialog->controls)
    if (c->id >= first && c->id <= last) c->checked = c->id == check;
  return TRUE;
}

// Sets only this control: the rest of a radio group keeps its marks and no command is sent. Any
// state other than BST_CHECKED counts as unchecked.
WIN32_LAYER_API BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  Win32Window* c = Find(dialog, id);
  if (c == nullptr) return FALSE;
  c->checked = check == BST_CHECKED;
  return TRUE;
}

WIN32_LAYER_API UINT IsDlgButtonChecked(HWND dialog, int id) {
  Win32Window* c = Find(dialog, id);
  return c != nullptr && c->checked ? BST_CHECKED : BST_UNCHECKED;
}

WIN32_LAYER_API HWND GetDlgItem(HWND dialog, int id) { return Find(dialog, id); }

WIN32_LAYER_API BOOL GetClientRect(HWND window, RECT* rect) {
  if (window == nullptr || rect == nullptr) return FALSE;
  *rect = {0, 0, window->rect.right - window->rect.left, window->rect.bottom - window->rect.top};
  return TRUE;
}

WIN32_LAYER_API BOOL GetWindowRect(HWND window, RECT* rect) {
  if (window == nullptr || rect == nullptr) return FALSE;
  *rect = window->rect;
  return TRUE;
}

// Moves the window and keeps its size, whatever size and flags are passed. CenterWindow relies on
// this, as it passes 0 for both: a dialog of 200 by 100 centred in 640 by 480 goes to 220, 190 and
// stays 200 by 100.
WIN32_LAYER_API BOOL SetWindowPos(HWND window, HWND, int x, int y, int, int, UINT) {
  if (window == nullptr) return FALSE;
  const LONG w = window->rect.right - window->rect.left;
  const LONG h = window->rect.bottom - window->rect.top;
  window->rect = {x, y, x + w, y + h};
  return TRUE;
}

// Null for a dialog, since DialogBoxIndirectParamA does not keep the owner it is given; only
// controls have a parent.
WIN32_LAYER_API HWND GetParent(HWND window) { return window ? window->parent : nullptr; }

WIN32_LAYER_API DWORD GetVersion(void) { return gVersion; }

// Finds only names given to Win32RegisterLibrary; nothing is loaded from disk.
WIN32_LAYER_API HMODULE LoadLibraryA(LPCSTR name) {
  if (name == nullptr) return nullptr;
  auto it = gLibraries.find(ToUpper(name));
  if (it == gLibraries.end()) return nullptr;
  Log(std::string("LoadLibraryA ") + name);
  // The handle is the address of the lookup inside the map, not a Win32Module, so it belongs to
  // GetProcAddress and not to the resource calls. Map entries do not move when others are added.
  return reinterpret_cast<HMODULE>(&it->second);
}

WIN32_LAYER_API FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return (*reinterpret_cast<Win32ProcLookup*>(module))(name);
}

// Nothing is unloaded: the entry stays registered and the handle keeps working.
WIN32_LAYER_API BOOL FreeLibrary(HMODULE module) { return module != nullptr; }

WIN32_LAYER_API DWORD GetSysColor(int index) {
  return index == COLOR_BTNFACE ? 0xF0F0F0 : 0xFFFFFF;
}

namespace {
int gLiveBrushes = 0;
}

WIN32_LAYER_API HBRUSH CreateSolidBrush(COLORREF color) {
  ++gLiveBrushes;
  char line[48];
  std::snprintf(line, sizeof line, "CreateSolidBrush %06x", color);
  Log(line);
  return new Win32Brush{color};
}

// Takes only what CreateSolidBrush returned, since the object is deleted as a brush, and only
// once.
WIN32_LAYER_API BOOL DeleteObject(HGDIOBJ object) {
  if (object == nullptr) return FALSE;
  Log("DeleteObject");
  --gLiveBrushes;
  delete static_cast<Win32Brush*>(object);
  return TRUE;
}

// Returns the earlier mode so the caller can put it back; SetBkColor does the same for the colour.
WIN32_LAYER_API int SetBkMode(HDC dc, int mode) {
  if (dc == nullptr) return 0;
  const int old = dc->mode;
  dc->mode = mode;
  Log(mode == TRANSPARENT ? "SetBkMode TRANSPARENT" : "SetBkMode OPAQUE");
  return old;
}

WIN32_LAYER_API COLORREF SetBkColor(HDC dc, COLORREF color) {
  if (dc == nullptr) return 0;
  const COLORREF old = dc->background;
  dc->background = color;
  char line[48];
  std::snprintf(line, sizeof line, "SetBkColor %06x", color);
  Log(line);
  return old;
}

// Draws nothing: it logs the position, the rectangle and the number of characters, with -1 for
// each side when there is no rectangle.
WIN32_LAYER_API BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR,
                                 UINT count, const INT*) {
  if (dc == nullptr) return FALSE;
  char line[96];
  std::snprintf(line, sizeof line, "ExtTextOutA %d,%d opaque=%d rect=%ld,%ld,%ld,%ld chars=%u", x,
                y, (options & ETO_OPAQUE) != 0, rect ? rect->left : -1L, rect ? rect->top : -1L,
                rect ? rect->right : -1L, rect ? rect->bottom : -1L, count);
  Log(line);
  return TRUE;
}

WIN32_LAYER_API HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  if (module == nullptr || module->accessor == nullptr || type == nullptr) return nullptr;
  // Ids are integer resources; types are names of four characters.
  const auto id = static_cast<int16_t>(reinterpret_cast<uintptr_t>(name));
  if (std::strlen(type) != 4) return nullptr;
  // Packs the name with its first character in the highest byte: "EXVW" becomes 0x45585657. The
  // casts to uint8_t keep a character above 0x7F from spreading its sign over the other bytes.
  const uint32_t code = (uint32_t(uint8_t(type[0])) << 24) | (uint32_t(uint8_t(type[1])) << 16) |
                        (uint32_t(uint8_t(type[2])) << 8) | uint32_t(uint8_t(type[3]));
  uint32_t size = 0;
  const void* bytes = module->accessor(code, id, &size);
  if (bytes == nullptr) return nullptr;
  // Kept for the life of the process, as Windows keeps a module's resources.
  static std::map<std::tuple<HMODULE, uint32_t, int16_t>, Win32Resource> found;
  // A repeated search finds the same entry and fills it again, so the handle for a given module,
  // type and id does not change.
  Win32Resource& resource = found[{module, code, id}];
  resource = {bytes, size};
  return &resource;
}

// The handle is the address of the bytes, which LockResource passes on unchanged. Nothing is
// copied, so there is nothing to free and the caller must not write to them.
WIN32_LAYER_API HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  return resource ? const_cast<void*>(resource->bytes) : nullptr;
}

WIN32_LAYER_API DWORD SizeofResource(HMODULE, HRSRC resource) {
  return resource ? resource->size : 0;
}

WIN32_LAYER_API void* LockResource(HGLOBAL resource) { return resource; }
