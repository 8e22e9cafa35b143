/*
 * Turns a textual dialog description into a binary Windows dialog template. Parser reads the text
 * into a tree of Elements, Measure works out sizes from the leaves up, Place walks the tree again
 * to assign positions and flatten it into Controls, and BuildDialogTemplate writes those out as
 * little-endian words. Measure and Place rest on the same gaps and insets, so a change in one must
 * be matched in the other, or controls will overlap or leave the frame. A description that breaks
 * the grammar or the limits yields no template.
 */
#include "platform/pluginlib/ExpressDialog.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace pluginlib {

namespace {

// Window styles and classes of a dialog template (the same values on every
// platform).
constexpr uint32_t kPopup = 0x80000000u, kChild = 0x40000000u, kVisible = 0x10000000u;
constexpr uint32_t kCaption = 0x00C00000u, kSysMenu = 0x00080000u, kGroup = 0x00020000u;
constexpr uint32_t kTabStop = 0x00010000u, kModalFrame = 0x80, kSetFont = 0x40;
constexpr uint32_t kPushButton = 0x0, kDefPushButton = 0x1, kAutoCheckBox = 0x3, kGroupBox = 0x7;
constexpr uint32_t kAutoRadioButton = 0x9, kStaticLeft = 0x0, kStaticCenter = 0x1;
constexpr uint16_t kButtonClass = 0x0080, kStaticClass = 0x0082;
// Elem recurses once per nesting level, and Measure and Place follow the same tree, so these two
// limits bound the stack and the work for any input.
constexpr int kMaxDepth = 16;
constexpr size_t kMaxElements = 200;

struct Value {
  enum Kind { Word, Text, Number } kind;
  std::string text;
  long number = 0;
};

struct Element {
  std::string kind;
  std::vector<std::pair<std::string, Value>> attributes;
  std::vector<std::unique_ptr<Element>> children;

  // When an attribute is repeated, the first one wins. The pointer is good only while the element
  // and its attribute list stay unchanged.
  const Value* Find(const char* name) const {
    for (const auto& [key, value] : attributes)
      if (key == name) return &value;
    return nullptr;
  }
  // Quoted text and numbers count as absent here, so a placement of 'place_row' in quotes does not
  // make a row.
  std::string Word(const char* name) const {
    const Value* v = Find(name);
    return v && v->kind == Value::Word ? v->text : "";
  }
};

class Parser {
 public:
  Parser(const char* text, size_t size) : p_(text), end_(text + size) {}

  // The whole text must be consumed: anything but white space after the root element refuses it.
  std::unique_ptr<Element> Description() {
    Skip();
    // An optional statement: name = value ;
    const char* mark = p_;
    std::string name;
    if (Identifier(&name)) {
      Skip();
      if (Peek('=')) {
        ++p_;
        Value v;
        if (!Val(&v) || !Expect(';')) return nullptr;
      } else {
        // No '=' follows, so the identifier was the root's kind; step back and let Elem read it
        // again.
        p_ = mark;
      }
    }
    size_t count = 0;
    auto root = Elem(0, &count);
    Skip();
    if (!root || p_ != end_) return nullptr;
    return root;
  }

 private:
  void Skip() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) ++p_;
  }
  bool Peek(char c) {
    Skip();
    return p_ < end_ && *p_ == c;
  }
  bool Expect(char c) {
    if (!Peek(c)) return false;
    ++p_;
    return true;
  }
  bool Identifier(std::string* out) {
    Skip();
    const char* start = p_;
    while (p_ < end_ && (std::isalnum(static_cast<unsigned char>(*p_)) || *p_ == '_')) ++p_;
    if (p_ == start || std::isdigit(static_cast<unsigned char>(*start))) {
      p_ = start;
      return false;
    }
    out->assign(start, p_);
    return true;
  }
  bool Val(Value* v) {
    Skip();
    if (p_ >= end_) return false;
    if (*p_ == '\'') {
      const char* start = ++p_;
      while (p_ < end_ && *p_ != '\'') ++p_;
      if (p_ >= end_) return false;
      v->kind = Value::Text;
      v->text.assign(start, p_);
      ++p_;
      return true;
    }
    if (*p_ == '-' || std::isdigit(static_cast<unsigned char>(*p_))) {
      const char* start = p_;
      if (*p_ == '-') ++p_;
      long n = 0;
      const char* digits = p_;
      while (p_ < end_ && std::isdigit(static_cast<unsigned char>(*p_))) {
        // Tested before the multiplication, so n is at most 100000000 there and the result at most
        // 1000000009, which fits a 32-bit long.
        if (n > 100000000) return false;
        n = n * 10 + (*p_ - '0');
        ++p_;
      }
      if (p_ == digits) return false;
      v->kind = Value::Number;
      v->number = *start == '-' ? -n : n;
      return true;
    }
    v->kind = Value::Word;
    return Identifier(&v->text);
  }
  // Reads a kind, its attributes in parentheses, then either ';' or children in braces. `count` is
  // shared by the whole tree while `depth` follows one branch. A null from a child is passed up to
  // the root, and the part already built is freed on the way.
  std::unique_ptr<Element> Elem(int depth, size_t* count) {
    if (depth > kMaxDepth || ++*count > kMaxElements) return nullptr;
    auto e = std::make_unique<Element>();
    if (!Identifier(&e->kind) || !Expect('(')) return nullptr;
    if (!Peek(')')) {
      do {
        std::string name;
        Value v;
        if (!Identifier(&name) || !Expect(':') || !Val(&v)) return nullptr;
        e->attributes.emplace_back(std::move(name), std::move(v));
      } while (Expect(','));
    }
    if (!Expect(')')) return nullptr;
    if (Expect(';')) return e;
    if (!Expect('{')) return nullptr;
    while (!Peek('}')) {
      if (p_ >= end_) return nullptr;
      auto child = Elem(depth + 1, count);
      if (!child) return nullptr;
      e->children.push_back(std::move(child));
    }
    ++p_;
    return e;
  }

  const char* p_;
  const char* end_;
};

// The English text of a name: after the "=" of a localisation string; the
// bare words for the standard buttons.
std::string TextOf(const Element& e, const char* attribute = "name") {
  const Value* v = e.Find(attribute);
  if (v == nullptr) return "";
  if (v->kind == Value::Word) {
    if (v->text == "gOKString") return "OK";
    if (v->text == "gCancelString") return "Cancel";
    return v->text;
  }
  if (v->kind == Value::Number) return std::to_string(v->number);
  // Only the first '=' splits the string, so 'key=A=B' shows as A=B.
  const size_t eq = v->text.find('=');
  return eq == std::string::npos ? v->text : v->text.substr(eq + 1);
}

// 1 and 2 are the Windows ids IDOK and IDCANCEL. -1 marks a control without an id of its own and
// ends up in the template as 0xFFFF.
int ControlId(const Element& e) {
  const Value* v = e.Find("view_id");
  if (v == nullptr) return -1;
  if (v->kind == Value::Number) return static_cast<int>(v->number);
  if (v->text == "tkOKButton") return 1;
  if (v->text == "tkCancelButton") return 2;
  return -1;
}

struct Control {
  uint32_t style;
  uint16_t cls;
  int id;
  std::string text;
  int x, y, cx, cy;
};

struct Size {
  int w, h;
};

// Dialog units, not pixels: a horizontal unit is a quarter of the font's average character width,
// hence the estimate of four per character.
constexpr int kMargin = 7, kRowGap = 7, kColumnGap = 4, kCharWidth = 4;

bool IsContainer(const Element& e) {
  return e.kind == "group" || e.kind == "dialog" || e.kind == "cluster" ||
         (e.kind == "user_item" && !e.children.empty());
}

bool OffScreen(const Element& e) { return e.Word("placement") == "place_offscreen"; }

Size Measure(const Element& e);

// Sizes add up along the direction of flow, and the largest counts across it. A child of size zero
// takes no gap either: heights 14, 0 and 14 with a gap of 4 give 32.
Size MeasureChildren(const Element& e, bool row, int gap) {
  Size s{0, 0};
  bool first = true;
  for (const auto& c : e.children) {
    const Size cs = Measure(*c);
    if (cs.w == 0 && cs.h == 0) continue;
    if (row) {
      s.w += (first ? 0 : gap) + cs.w;
      s.h = std::max(s.h, cs.h);
    } else {
      s.h += (first ? 0 : gap) + cs.h;
      s.w = std::max(s.w, cs.w);
    }
    first = false;
  }
  return s;
}

Size Measure(const Element& e) {
  const int text = static_cast<int>(TextOf(e).size()) * kCharWidth;
  if (e.kind == "static_text") return {text + 2, 8};
  if (e.kind == "radio" || e.kind == "check_box") return {text + 20, 10};
  if (e.kind == "button") return {std::max(50, text + 10), 14};
  if (e.kind == "cluster") {
    // The box adds 6 units on either side, 11 above for its title and 5 below. Two radio buttons
    // make 10 + 2 + 10 = 22 inside and 38 in all.
    const Size inner = MeasureChildren(e, false, 2);
    return {std::max(inner.w, text + 8) + 12, inner.h + 16};
  }
  if (IsContainer(e) && !OffScreen(e)) {
    const bool row = e.Word("placement") == "place_row";
    return MeasureChildren(e, row, row ? kRowGap : kColumnGap);
  }
  return {0, 0};  // a user item of its own, or an off-screen group: nothing to show
}

// Appends controls in document order, which is also the tab order of the finished dialog. `width`
// is what the parent grants: static texts and clusters take it whole, a column aligns its children
// within it, and buttons, check boxes and radio buttons keep their measured width.
void Place(const Element& e, int x, int y, int width, std::vector<Control>* out, bool* firstRadio) {
  const Size s = Measure(e);
  const std::string text = TextOf(e);
  if (e.kind == "static_text") {
    out->push_back({kChild | kVisible | kStaticLeft, kStaticClass, -1, text, x, y, width, s.h});
    return;
  }
  if (e.kind == "radio") {
    // Windows treats the controls from one kGroup to the next as a group, and automatic radio
    // buttons exclude one another within it. So only the first of a set carries the flag; on each
    // of them it would split the set.
    const uint32_t group = *firstRadio ? kGroup | kTabStop : 0;
    *firstRadio = false;
    out->push_back({kChild | kVisible | kAutoRadioButton | group, kButtonClass, ControlId(e), text,
                    x, y, s.w, s.h});
    return;
  }
  if (e.kind == "check_box") {
    out->push_back({kChild | kVisible | kAutoCheckBox | kGroup | kTabStop, kButtonClass,
                    ControlId(e), text, x, y, s.w, s.h});
    return;
  }
  if (e.kind == "button") {
    const uint32_t kind = e.Word("default") == "true" ? kDefPushButton : kPushButton;
    out->push_back({kChild | kVisible | kind | kGroup | kTabStop, kButtonClass, ControlId(e), text,
                    x, y, s.w, s.h});
    return;
  }
  if (e.kind == "cluster") {
    out->push_back({kChild | kVisible | kGroupBox, kButtonClass, -1, text, x, y, width, s.h});
    // A cluster starts a radio set of its own and leaves the caller's flag untouched.
    bool first = true;
    int cy = y + 11;
    for (const auto& c : e.children) {
      const Size cs = Measure(*c);
      Place(*c, x + 6, cy, cs.w, out, &first);
      cy += cs.h + 2;
    }
    return;
  }
  if (!IsContainer(e) || OffScreen(e)) return;
  const bool row = e.Word("placement") == "place_row";
  const bool center = e.Word("child_horizontal") == "align_center";
  int at = row ? x : y;
  for (const auto& c : e.children) {
    const Size cs = Measure(*c);
    if (cs.w == 0 && cs.h == 0) continue;
    if (row) {
      Place(*c, at, y, cs.w, out, firstRadio);
      at += cs.w + kRowGap;
    } else {
      // A centred child keeps its measured width: 50 wide in a column of 100 at x = 7, it lands at
      // 7 + 25 = 32. Otherwise it is granted the full column, which stretches texts and cluster
      // boxes.
      const int cx = center ? x + (width - cs.w) / 2 : x;
      Place(*c, cx, at, center ? cs.w : std::max(cs.w, width), out, firstRadio);
      at += cs.h + kColumnGap;
    }
  }
}

// Low byte first, as the template needs, whatever the machine's own byte order; bits above the low
// 16 are dropped.
void PutWord(std::vector<uint8_t>* t, uint32_t v) {
  t->push_back(static_cast<uint8_t>(v));
  t->push_back(static_cast<uint8_t>(v >> 8));
}
void PutDword(std::vector<uint8_t>* t, uint32_t v) {
  PutWord(t, v & 0xFFFF);
  PutWord(t, v >> 16);
}
void PutText(std::vector<uint8_t>* t, const std::string& s) {
  for (unsigned char c : s) PutWord(t, c);  // single-byte text, Latin-1 into UTF-16
  PutWord(t, 0);
}
void Align4(std::vector<uint8_t>* t) {
  while (t->size() % 4) t->push_back(0);
}

}  // namespace

// The description is the bytes FD FF, the text and a NUL, so 10 bytes hold 7 characters of text.
// Each refusal comes before `out` is cleared, so on false it keeps its former content.
bool BuildDialogTemplate(const uint8_t* description, size_t size, std::vector<uint8_t>* out) {
  if (description == nullptr || size < 3 || description[0] != 0xFD || description[1] != 0xFF)
    return false;
  // The text ends at its one NUL, which must be the last byte.
  const auto* text = reinterpret_cast<const char*>(description + 2);
  const size_t length = size - 3;
  if (description[size - 1] != 0 || std::memchr(text, 0, length) != nullptr) return false;
  auto root = Parser(text, length).Description();
  if (!root || root->kind != "dialog") return false;

  std::vector<Control> controls;
  const Size content = Measure(*root);
  bool firstRadio = true;
  Place(*root, kMargin, kMargin, content.w, &controls, &firstRadio);
  if (controls.empty() || controls.size() > 255) return false;
  // One margin on each side, the first of them already used as Place's origin: content 100 wide
  // makes a dialog 114 wide.
  const int width = content.w + 2 * kMargin;
  const int height = content.h + 2 * kMargin;
  // The template stores sizes as signed 16-bit words.
  if (width > 0x7FFF || height > 0x7FFF) return false;

  // The static texts of a centred column are centred in their own boxes.
  if (root->Word("child_horizontal") == "align_center")
    for (Control& c : controls)
      if (c.cls == kStaticClass) c.style |= kStaticCenter;

  std::vector<uint8_t>& t = *out;
  t.clear();
  // The template's fields carry no tags, so their order alone tells them apart: style, extended
  // style, control count, position, size, menu, class, title.
  PutDword(&t, kPopup | kCaption | kSysMenu | kModalFrame | kSetFont);
  PutDword(&t, 0);
  PutWord(&t, static_cast<uint32_t>(controls.size()));
  PutWord(&t, 0);
  PutWord(&t, 0);
  PutWord(&t, static_cast<uint32_t>(width));
  PutWord(&t, static_cast<uint32_t>(height));
  PutWord(&t, 0);  // no menu
  PutWord(&t, 0);  // the standard dialog class
  PutText(&t, TextOf(*root));
  // Point size and face name are present because kSetFont is set; without that flag they would be
  // read as the start of the first control.
  PutWord(&t, 8);
  PutText(&t, "MS Shell Dlg");
  for (const Control& c : controls) {
    // Each control record must begin on a 4-byte boundary counted from the template's start, and
    // the texts before it vary in length: a size of 38 is padded to 40.
    Align4(&t);
    PutDword(&t, c.style);
    PutDword(&t, 0);
    PutWord(&t, static_cast<uint32_t>(c.x));
    PutWord(&t, static_cast<uint32_t>(c.y));
    PutWord(&t, static_cast<uint32_t>(c.cx));
    PutWord(&t, static_cast<uint32_t>(c.cy));
    PutWord(&t, static_cast<uint32_t>(c.id) & 0xFFFF);
    // 0xFFFF says that the next word is the number of a predefined class and not the first
    // character of a class name.
    PutWord(&t, 0xFFFF);
    PutWord(&t, c.cls);
    PutText(&t, c.text);
    PutWord(&t, 0);  // no creation data
  }
  return true;
}

}  // namespace pluginlib
