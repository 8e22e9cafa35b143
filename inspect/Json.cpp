/*
 * Builds a tree of JSON values and turns it into text. Set and Push grow an object or array in
 * call order; Dump then starts Write at depth 0, which recurses through the children and appends
 * to one shared string. An object's keys_ and items_ are parallel: entry i of one belongs to entry
 * i of the other, so they must grow together.
 */
#include "inspect/Json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "inspect/TextFields.h"

namespace tgacli {

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    // Kept because NextCodePoint moves i past the character.
    const size_t at = i;
    const int32_t cp = NextCodePoint(s, &i);
    char buf[16];
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0) {
      out += "\\ufffd";
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(s, at, i - at);
    }
  }
  return out + "\"";
}

JsonValue JsonValue::Object() {
  JsonValue v;
  v.kind_ = Kind::Object;
  return v;
}

JsonValue JsonValue::Array() {
  JsonValue v;
  v.kind_ = Kind::Array;
  return v;
}

// The returned reference lasts only until the next Set on the same object, since the vector may
// move its items.
JsonValue& JsonValue::Set(const std::string& key, JsonValue value) {
  keys_.push_back(key);
  items_.push_back(std::move(value));
  return items_.back();
}

JsonValue& JsonValue::Push(JsonValue value) {
  items_.push_back(std::move(value));
  return items_.back();
}

bool JsonValue::Flat() const {
  size_t width = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    const Kind k = items_[i].kind_;
    if (k == Kind::Array || k == Kind::Object) return false;
    // The 8 stands for quotes and separators; numbers add no digits of their own. The key "what"
    // with a 20-letter string gives 20 + 4 + 8 = 32, well below 90.
    width += items_[i].string_.size() + (i < keys_.size() ? keys_[i].size() : 0) + 8;
  }
  // Arrays of plain values stay on one line, however long.
  return kind_ == Kind::Array || width < 90;
}

void JsonValue::Write(std::string* out, int depth) const {
  switch (kind_) {
    case Kind::Null:
      *out += "null";
      return;
    case Kind::Bool:
      *out += bool_ ? "true" : "false";
      return;
    case Kind::Int:
      *out += std::to_string(int_);
      return;
    case Kind::Unsigned:
      *out += std::to_string(unsigned_);
      return;
    case Kind::Double: {
      if (!std::isfinite(double_)) {
        *out += "null";  // JSON has no infinities
        return;
      }
      char buf[32];
      // Gives the shortest text that reads back as the same double, whatever the locale, and no
      // terminating zero, so the string ends at r.ptr.
      const auto r = std::to_chars(buf, buf + sizeof buf, double_);
      *out += std::string(buf, r.ptr);
      return;
    }
    case Kind::String:
      *out += JsonString(string_);
      return;
    case Kind::Array:
    case Kind::Object:
      break;
  }
  const bool object = kind_ == Kind::Object;
  if (items_.empty()) {
    *out += object ? "{}" : "[]";
    return;
  }
  const bool flat = Flat();
  const std::string inner = flat ? "" : "\n" + std::string(2 * (depth + 1), ' ');
  *out += object ? "{" : "[";
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) *out += flat ? ", " : ",";
    *out += inner;
    if (object) *out += JsonString(keys_[i]) + ": ";
    items_[i].Write(out, depth + 1);
  }
  if (!flat) *out += "\n" + std::string(2 * depth, ' ');
  *out += object ? "}" : "]";
}

std::string JsonValue::Dump() const {
  std::string out;
  Write(&out, 0);
  return out + "\n";
}

}  // namespace tgacli
