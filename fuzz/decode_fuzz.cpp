// Response decoding: inflating zlib and gzip streams, whole, cut short, damaged
// or far larger than the cap, and turning any body into text under every
// decode option, charset header and marker pair.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "MyCode/URLSource2.h"

namespace bv::fuzz {
namespace {

// Deflates `payload` with a zlib (windowBits 15) or gzip (31) wrapper.
std::string Compress(const std::string& payload, int windowBits, int level) {
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return {};
  }
  std::string out(deflateBound(&stream, payload.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
  stream.avail_in = static_cast<uInt>(payload.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return rc == Z_STREAM_END ? out : std::string();
}

// A gzip stream that inflates to 4 MiB more than the cap allows.
const std::string& Bomb() {
  static const std::string bomb =
      Compress(std::string(kMaxInflatedBytes + (std::size_t{4} << 20), 'A'), 31, 9);
  return bomb;
}

enum BodyForm : uint8_t { kRaw = 0, kZlib = 1, kGzip = 2, kBomb = 3 };

}  // namespace
}  // namespace bv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace bv;
  using namespace bv::fuzz;
  Input in(data, size);
  const uint8_t flags = in.Byte();
  const unsigned options = in.Byte() & 0x3F;
  const uint16_t cutAt = in.Word();
  const uint8_t flipped = in.Byte();
  ST_URLRESPONSE response;
  response.startMarker = in.Field(16);
  response.endMarker = in.Field(16);
  const std::string payload = in.Rest();

  const auto form = static_cast<BodyForm>(flags & 3);
  const bool cut = (flags & 4) != 0;
  std::string body;
  switch (form) {
    case kRaw:
      body = payload;
      break;
    case kZlib:
      body = Compress(payload, 15, 1 + flags % 9);
      break;
    case kGzip:
      body = Compress(payload, 31, 1 + flags % 9);
      break;
    case kBomb:
      body = Bomb();
      break;
  }
  const bool whole = form != kRaw && !cut && (form != kBomb || flipped == 0);
  if (cut && body.size() > 0) body.resize(cutAt % body.size());
  if (form == kBomb && flipped != 0 && !body.empty()) {
    char& byte = body[(static_cast<std::size_t>(cutAt) * 257 + flipped) % body.size()];
    byte = static_cast<char>(static_cast<uint8_t>(byte) ^ flipped);
  }

  // Inflating appends after what the output holds; never more than the cap.
  const std::string before = "kept";
  std::string out = before;
  const bool ended = InflateBody(out, body.data(), body.size());
  FUZZ_CHECK(out.compare(0, before.size(), before) == 0);
  const std::size_t inflated = out.size() - before.size();
  FUZZ_CHECK(inflated <= kMaxInflatedBytes);
  if (form == kZlib || form == kGzip) {
    // What comes out of a cut stream is the start of what went in.
    FUZZ_CHECK(out.compare(before.size(), inflated, payload, 0, inflated) == 0);
    if (whole) FUZZ_CHECK(ended && inflated == payload.size());
  }
  if (form == kBomb && whole) FUZZ_CHECK(!ended && inflated == kMaxInflatedBytes);
  if (form == kBomb) return 0;  // the text of 64 MiB is not what this target looks at

  // Any body becomes text: at most one unit per byte.
  response.body = body;
  response.gzip = (flags & 8) != 0;
  const bool gbkHeader = (flags & 16) != 0;
  response.headerText = gbkHeader ? u"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=GBK\r\n"
                                  : u"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n";
  std::u16string text = u"old text";
  DecodeBodyText(response, text, options);
  const std::size_t bytes = (options & DECODE_GZIP) && response.gzip
                                ? std::max(body.size(), kMaxInflatedBytes)
                                : body.size();
  FUZZ_CHECK(text.size() <= bytes);
  if (gbkHeader && (options & DECODE_GBK_NUL)) {
    FUZZ_CHECK(text.find(u'\x7F') == std::u16string::npos);
  } else {
    FUZZ_CHECK(text.find(u'\0') == std::u16string::npos);
  }
  return 0;
}
