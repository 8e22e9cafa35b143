// JSON for what the command prints with --json: values built in order and
// written as text that is always valid UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tgacli {

// `s` as a JSON string, quotes included. Control characters (C0, DEL, C1)
// are escaped; bytes that are not valid UTF-8 become U+FFFD.
std::string JsonString(const std::string& s);

class JsonValue {
 public:
  JsonValue() = default;  // null
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : kind_(Kind::Bool), bool_(b) {}
  template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
  JsonValue(T n) : kind_(std::is_signed_v<T> ? Kind::Int : Kind::Unsigned) {
    if constexpr (std::is_signed_v<T>)
      int_ = n;
    else
      unsigned_ = n;
  }
  JsonValue(double d) : kind_(Kind::Double), double_(d) {}
  JsonValue(const char* s) : kind_(Kind::String), string_(s) {}
  JsonValue(std::string s) : kind_(Kind::String), string_(std::move(s)) {}

  static JsonValue Object();
  static JsonValue Array();

  // On an object: adds `key` (members keep the order they were set in).
  JsonValue& Set(const std::string& key, JsonValue value);
  // On an array: appends `value`.
  JsonValue& Push(JsonValue value);

  // The value as JSON text, indented by two spaces a level; arrays of plain
  // values (numbers, strings, booleans, nulls), and objects of them that fit,
  // go on one line.
  std::string Dump() const;

 private:
  enum class Kind { Null, Bool, Int, Unsigned, Double, String, Array, Object };
  void Write(std::string* out, int depth) const;
  bool Flat() const;
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  int64_t int_ = 0;
  uint64_t unsigned_ = 0;
  double double_ = 0;
  std::string string_;
  std::vector<JsonValue> items_;
  std::vector<std::string> keys_;
};

}  // namespace tgacli
