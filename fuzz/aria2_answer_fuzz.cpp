// aria2's answers are read from a service the program does not control:
// whatever comes back, the reader ends, gives one entry per picture asked
// for, and every string it keeps is written back and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "delivery/Aria2.h"
#include "model/Json.h"

namespace bv::fuzz {
namespace {

void CheckStrings(const JsonValue& value) {
  if (value.Is(JsonValue::Type::kString)) {
    const std::optional<JsonValue> back = ParseJson(JsonString(value.text));
    FUZZ_CHECK(back && back->Is(JsonValue::Type::kString) && back->text == value.text);
  }
  for (const JsonValue& item : value.items) CheckStrings(item);
  for (const JsonValue& member : value.members) {
    const std::optional<JsonValue> back = ParseJson(JsonString(member.key));
    FUZZ_CHECK(back && back->text == member.key);
    CheckStrings(member);
  }
}

}  // namespace
}  // namespace bv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace bv;
  using namespace bv::fuzz;
  Input in(data, size);
  const std::size_t count = in.Byte() % 8;
  const std::string body = in.Rest();
  if (const std::optional<JsonValue> value = ParseJson(body)) CheckStrings(*value);
  const Aria2Answer answer = ReadAddAnswer(body, 200, count);
  FUZZ_CHECK(answer.gids.size() == count);
  FUZZ_CHECK(answer.Accepted() <= count);
  // Every picture taken, or a reason why not.
  if (count > 0) FUZZ_CHECK(answer.error.empty() == (answer.Accepted() == count));
  return 0;
}
