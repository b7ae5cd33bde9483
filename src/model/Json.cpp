/*
 * Parses JSON with a recursive-descent Reader that walks one string_view with a single position,
 * and writes JSON string literals. Document reads one value and then requires that only blanks
 * remain. Value dispatches on the first character to Object, Array, String, Word or Number, each
 * leaving pos_ just past what it consumed. Any failure returns false up the whole call chain, so
 * ParseJson gives nothing rather than a partial tree.
 */
#include "model/Json.h"

#include <charconv>
#include <cstdint>

#include "MyCode/StringCtrl.h"

namespace bv {

const JsonValue* JsonValue::Member(std::string_view name) const {
  // A linear scan in document order, so with duplicate keys the first one wins.
  for (const JsonValue& member : members) {
    if (member.key == name) return &member;
  }
  return nullptr;
}

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<JsonValue> Document() {
    JsonValue value;
    if (!Value(value, 0)) return std::nullopt;
    SkipBlanks();
    if (pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void SkipBlanks() {
    // Only JSON's four blank characters are skipped; any other whitespace fails the parse.
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool Take(char c) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Matches at pos_ with no blanks skipped; substr stops at the end, so a truncated word just
  // fails.
  bool Word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool Value(JsonValue& value, std::size_t depth) {
    // The outermost value is depth 0 and each container adds one, so a value at depth 64 is
    // refused: at most 64 containers nest, and the innermost must then be empty.
    if (depth >= kMaxJsonDepth) return false;
    SkipBlanks();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '{') return Object(value, depth);
    if (c == '[') return Array(value, depth);
    if (c == '"') {
      value.type = JsonValue::Type::kString;
      return String(value.text);
    }
    if (c == 't' || c == 'f') {
      value.type = JsonValue::Type::kBool;
      value.boolean = c == 't';
      return Word(c == 't' ? "true" : "false");
    }
    // null leaves the type at its default kNull.
    if (c == 'n') return Word("null");
    // Every other first character goes to Number, which refuses anything that does not start with
    // a digit or '-'.
    return Number(value);
  }

  bool Object(JsonValue& value, std::size_t depth) {
    value.type = JsonValue::Type::kObject;
    ++pos_;
    if (Take('}')) return true;
    do {
      SkipBlanks();
      std::string key;
      // Keys must be strings, and a key is required after each comma, so a trailing comma fails
      // here.
      if (pos_ >= text_.size() || text_[pos_] != '"' || !String(key) || !Take(':')) return false;
      JsonValue member;
      if (!Value(member, depth + 1)) return false;
      member.key = std::move(key);
      value.members.push_back(std::move(member));
    } while (Take(','));
    return Take('}');
  }

  bool Array(JsonValue& value, std::size_t depth) {
    value.type = JsonValue::Type::kArray;
    ++pos_;
    if (Take(']')) return true;
    do {
      JsonValue item;
      // A trailing comma reaches Value at ']', which Number refuses.
      if (!Value(item, depth + 1)) return false;
      value.items.push_back(std::move(item));
    } while (Take(','));
    return Take(']');
  }

  bool Number(JsonValue& value) {
    // The grammar's shape: -?digits(.digits)?([eE][+-]?digits)?
    const std::size_t start = pos_;
    auto digits = [this] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ > from;
    };
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    if (!digits()) return false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) return false;
    }
    value.type = JsonValue::Type::kNumber;
    // The span has already been checked against the grammar, so from_chars only converts it,
    // independent of the locale.
    std::from_chars(text_.data() + start, text_.data() + pos_, value.number);
    return true;
  }

  std::optional<uint32_t> Hex4() {
    // pos_ never passes the size, so the subtraction cannot wrap. For example, "00e9" gives 0xE9.
    if (text_.size() - pos_ < 4) return std::nullopt;
    uint32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      unit <<= 4;
      if (c >= '0' && c <= '9') {
        unit |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        unit |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        unit |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return unit;
  }

  bool String(std::string& out) {
    ++pos_;  // the opening quote
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      // JSON requires raw control bytes to be escaped; other bytes, UTF-8 included, are copied as
      // they are.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          // A character, or a surrogate pair: never half of one.
          const std::optional<uint32_t> unit = Hex4();
          if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
          std::u16string units(1, static_cast<char16_t>(*unit));
          if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            if (!Word("\\u")) return false;
            const std::optional<uint32_t> low = Hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            units += static_cast<char16_t>(*low);
          }
          out += ToUtf8(units);
          break;
        }
        default:
          return false;
      }
    }
    // The text ended before the closing quote.
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<JsonValue> ParseJson(std::string_view text) {
  return Reader(text).Document();
}

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20 || u == 0x7F) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xF]);
    } else {
      // Bytes from 0x80 up pass unchanged, so multi-byte UTF-8 stays whole.
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace bv
