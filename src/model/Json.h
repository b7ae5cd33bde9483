// The little JSON the program speaks: writing strings for requests it builds
// itself, and reading answers from a service it does not control. The reader
// takes only well-formed JSON, nests at most kMaxJsonDepth levels and is
// given bounded text by its callers, so a hostile answer costs at most a few
// times its own size.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

inline constexpr std::size_t kMaxJsonDepth = 64;

struct JsonValue {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;  // a string's value, UTF-8
  std::string key;   // an object member's name
  std::vector<JsonValue> items;
  std::vector<JsonValue> members;  // an object's, in the order given, each with its key

  bool Is(Type t) const { return type == t; }
  // The first member called `name` of an object; null otherwise.
  const JsonValue* Member(std::string_view name) const;
};

// One JSON text (blanks around it allowed); nothing when it is not well
// formed, nests deeper than kMaxJsonDepth, or holds an escape that is not a
// character (a lone surrogate).
std::optional<JsonValue> ParseJson(std::string_view text);

// `utf8` as a JSON string literal with its quotes: '"', '\' and control
// characters escaped, everything else as it is.
std::string JsonString(std::string_view utf8);

}  // namespace bv
