#include "sites/PageSupport.h"

#include "MyCode/PictureStore.h"
#include "MyCode/StringCtrl.h"

namespace bv {

namespace {
constexpr uint32_t kPageTimeoutMs = 20000;
}  // namespace

PageFetcher::PageFetcher(const std::atomic<bool>* cancel, uint32_t readPauseMs,
                         RateLimit* rateLimit)
    : request(u"", u"", kPageTimeoutMs) {
  request.headers = kPageRequestHeaders;
  request.cancel = cancel;
  request.readPauseMs = readPauseMs;
  request.rateLimit = rateLimit;
}

FetchResult PageFetcher::Fetch(const std::u16string& address) {
  request.address = address;
  return FetchUrl(request, response, 0);
}

bool PageFetcher::Decode(std::u16string& text, unsigned options) const {
  return DecodeBodyText(response, text, options);
}

bool WriteDump(const std::u16string& dataDir, const char* file, std::u16string_view text) {
  const std::u16string path = dataDir + FromUtf8(file);
  // A dump file that is a link leading out of the data folder is not followed.
  if (!IsWithinFolder(dataDir, path)) return false;
  return static_cast<bool>(WriteUnicodeTextFile(path, text.data(), text.size() * sizeof(char16_t)));
}

}  // namespace bv
