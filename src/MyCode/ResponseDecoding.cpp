// Turning a fetched body into the text the crawlers and parsers cut apart.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "MyCode/StringCtrl.h"
#include "MyCode/URLSource2.h"

namespace bv {

namespace {

// A gzip member or a zlib stream header.
bool LooksCompressed(std::string_view body) {
  if (body.size() < 2) return false;
  const auto b0 = static_cast<unsigned char>(body[0]);
  const auto b1 = static_cast<unsigned char>(body[1]);
  if (b0 == 0x1F && b1 == 0x8B) return true;
  return (b0 & 0x0F) == 8 && (b0 >> 4) <= 7 && ((b0 << 8) | b1) % 31 == 0;
}

// Drops through every start marker met front to back, then cuts at the first
// end marker; only the view changes, the bytes are not copied.
void TrimByMarkers(std::string_view& bytes, const std::string& startMarker,
                   const std::string& endMarker) {
  if (!startMarker.empty()) {
    std::size_t keepFrom = 0;
    for (std::size_t p = bytes.find(startMarker); p != std::string_view::npos;
         p = bytes.find(startMarker, keepFrom)) {
      keepFrom = p + startMarker.size();
    }
    bytes.remove_prefix(keepFrom);
  }
  if (!endMarker.empty()) {
    const std::size_t p = bytes.find(endMarker);
    if (p != std::string_view::npos) bytes = bytes.substr(0, p);
  }
}

// GBK text that goes on after NUL bytes: each run between them is converted
// on its own (a NUL never belongs to a GBK character), and the DEL characters
// of the text are dropped, as the old NUL-to-DEL rule did.
std::u16string GbkKeepingNuls(std::string_view bytes) {
  std::u16string text;
  for (std::size_t from = 0; from <= bytes.size();) {
    std::size_t nul = bytes.find('\0', from);
    if (nul == std::string_view::npos) nul = bytes.size();
    const std::string_view run = bytes.substr(from, nul - from);
    if (text.empty()) {
      text = BytesToWide(run, kCodePageGbk);
    } else {
      text += BytesToWide(run, kCodePageGbk);
    }
    from = nul + 1;
  }
  std::erase(text, u'\x7F');
  return text;
}

// The code page of a body whose headers do not declare GBK: the one the caller
// names, else UTF-8 when asked to tell and the bytes are well-formed, else GBK.
CodePage UndeclaredCodePage(std::string_view bytes, unsigned options) {
  if (options & DECODE_UTF8) return kCodePageUtf8;
  if (options & DECODE_EUCKR) return kCodePageEucKr;
  if (options & DECODE_BIG5) return kCodePageBig5;
  if ((options & DECODE_AUTO) && IsUtf8Text(bytes.data(), bytes.size())) return kCodePageUtf8;
  return kCodePageGbk;
}

// Inflates until the stream ends or `limit` bytes are out; true when it ended.
bool InflateUpTo(std::string& out, const void* data, std::size_t count, std::size_t limit) {
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (inflateInit2(&stream, 47) != Z_OK) return false;
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(count, UINT32_MAX));
  std::size_t produced = 0;
  bool ended = false;
  unsigned char buffer[8192];
  for (;;) {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    const int rc = inflate(&stream, Z_NO_FLUSH);
    const std::size_t n = sizeof buffer - stream.avail_out;
    if (produced + n > limit) {
      // A compression bomb, or all that was asked for: keep what fits.
      out.append(reinterpret_cast<const char*>(buffer), limit - produced);
      break;
    }
    out.append(reinterpret_cast<const char*>(buffer), n);
    produced += n;
    if (rc == Z_STREAM_END) {
      ended = true;
      break;
    }
    if (rc != Z_OK) break;
  }
  inflateEnd(&stream);
  return ended;
}

// Decodes at most `limit` bytes of the (inflated) body.
bool DecodeUpTo(const ST_URLRESPONSE& response, std::u16string& text, unsigned options,
                std::size_t limit) {
  // The earlier text goes before the new one is made.
  std::u16string().swap(text);
  bool whole = true;
  {
    // The body itself, or its inflated (or blanked) form: the only copy of
    // the bytes.
    std::string copy;
    std::string_view bytes = response.body;
    if ((options & DECODE_GZIP) && response.gzip && LooksCompressed(response.body)) {
      const bool ended = InflateUpTo(copy, response.body.data(), response.body.size(), limit);
      whole = ended || copy.size() < limit;
      bytes = copy;
    } else if (bytes.size() > limit) {
      bytes = bytes.substr(0, limit);
      whole = false;
    }
    // The engine trims plain bodies as they arrive; compressed ones only now.
    if (response.gzip) TrimByMarkers(bytes, response.startMarker, response.endMarker);
    if ((options & DECODE_NUL_BLANK) && bytes.find('\0') != std::string_view::npos) {
      if (copy.empty()) {
        copy.assign(bytes);
        bytes = copy;
      }
      // The view lies inside the copy: blanking all of it blanks the view.
      std::replace(copy.begin(), copy.end(), '\0', ' ');
    }

    if (response.headerText.find(u"charset=GBK") != std::u16string::npos) {
      text = (options & DECODE_GBK_NUL) ? GbkKeepingNuls(bytes) : BytesToWide(bytes, kCodePageGbk);
    } else {
      text = BytesToWide(bytes, UndeclaredCodePage(bytes, options));
    }
  }
  DecodeHtmlEntities(text);
  return whole;
}

}  // namespace

bool InflateBody(std::string& out, const void* data, std::size_t count) {
  return InflateUpTo(out, data, count, kMaxInflatedBytes);
}

bool DecodeBodyText(const ST_URLRESPONSE& response, std::u16string& text, unsigned options) {
  return DecodeUpTo(response, text, options, kMaxInflatedBytes);
}

bool DecodeBodyHead(const ST_URLRESPONSE& response, std::u16string& text, std::size_t maxBytes) {
  return DecodeUpTo(response, text, DECODE_GZIP, maxBytes);
}

}  // namespace bv
