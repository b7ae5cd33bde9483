#include "URLSource2.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "MyCode/AtomicFile.h"
#include "MyCode/HttpShare.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/Trace.h"

#if defined(__SANITIZE_THREAD__)
// OpenSSL is not built with the race detector: the atomic reference counts
// that guard TLS sessions shared between fetches are invisible to it, and
// what libcrypto itself frees and copies would be reported as races.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcrypto.so.3\n";
}
#endif

namespace bv {

const char* const kDefaultAgent =
    "User-Agent:Mozilla/5.0 (Windows NT 5.1) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/38.0.2125.104 Safari/537.36";
const char* const kIeAgent =
    "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0; SLCC2; .NET CLR 2.0.50727; "
    ".NET CLR 3.5.30729; .NET CLR 3.0.30729; .NET4.0C; .NET4.0E)";

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kDefaultTimeoutMs = 20000;
// One read asks for the buffer size less one byte, as the receive buffer
// keeps room for a terminator.
constexpr std::size_t kMaxReadBytes = kReceiveBufferSize - 1;
// Idle connections kept for reuse, over all hosts and threads.
constexpr long kKeptConnections = 100;

std::atomic<uint64_t> gNetworkReads{0};

// The process-wide share handle: kept connections, DNS answers, TLS sessions
// and cookies, each guarded by its own lock.
class Shared {
 public:
  static Shared& Get() {
    static Shared instance;
    return instance;
  }
  CURLSH* handle() const { return share_; }

 private:
  Shared() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Shared::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Shared::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  // Lives until the process ends: fetches may still run in detached workers
  // while static objects are destroyed.
  ~Shared() = default;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks_[Index(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks_[Index(data)].unlock();
  }
  static std::size_t Index(curl_lock_data data) {
    return std::min<std::size_t>(static_cast<std::size_t>(data), kLockCount - 1);
  }

  static constexpr std::size_t kLockCount = CURL_LOCK_DATA_LAST + 1;
  std::mutex locks_[kLockCount];
  CURLSH* share_ = nullptr;
};

struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

// SHA-256 from libcrypto's default provider, fetched once: a fetch looks the
// algorithm up under a lock, too much for every picture. Kept until the
// process ends, as detached workers may still hash while statics go.
const EVP_MD* Sha256Algorithm() {
  static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return algorithm;
}

// A running SHA-256 for a picture's bytes; null when libcrypto cannot give
// one, and the picture then goes without its hash.
Digest StartSha256() {
  const EVP_MD* algorithm = Sha256Algorithm();
  if (!algorithm) return nullptr;
  Digest digest(EVP_MD_CTX_new());
  if (digest && EVP_DigestInit_ex2(digest.get(), algorithm, nullptr) != 1) digest.reset();
  return digest;
}

// The digest as 64 lower-case hex digits; empty when it fails.
std::string FinishSha256(EVP_MD_CTX* digest) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(digest, value, &size) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(std::size_t{size} * 2);
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[value[i] >> 4];
    hex += kHex[value[i] & 0xF];
  }
  return hex;
}

// A thread's transfer handles, kept from fetch to fetch: a pool worker makes
// them once instead of once per picture (a multi handle opens a socket pair
// for its wake-ups). A fetch made while the thread's handles are busy gets
// handles of its own.
struct TransferHandles {
  EasyHandle easy{curl_easy_init()};
  MultiHandle multi{curl_multi_init()};
  bool busy = false;
};

class HandlesInUse {
 public:
  HandlesInUse() {
    thread_local TransferHandles kept;
    if (kept.busy) {
      own_ = std::make_unique<TransferHandles>();
      handles_ = own_.get();
    } else {
      handles_ = &kept;
      if (kept.easy) curl_easy_reset(kept.easy.get());
    }
    handles_->busy = true;
  }
  ~HandlesInUse() { handles_->busy = false; }
  HandlesInUse(const HandlesInUse&) = delete;
  HandlesInUse& operator=(const HandlesInUse&) = delete;

  CURL* easy() const { return handles_->easy.get(); }
  CURLM* multi() const { return handles_->multi.get(); }

 private:
  std::unique_ptr<TransferHandles> own_;
  TransferHandles* handles_ = nullptr;
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// Leading blanks skipped, digits until the first non-digit.
uint64_t ParseDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > (uint64_t{1} << 62)) break;
  }
  return value;
}

// Everything one attempt keeps while libcurl calls back into it.
struct Attempt {
  const ST_URLREQUEST* request = nullptr;
  ST_URLRESPONSE* response = nullptr;

  std::string headerBlock;  // raw header block of the response being received
  long blockStatus = 0;
  bool blockHasLocation = false;
  bool headersDone = false;
  bool redirectRefused = false;        // a redirect came where none is followed
  std::optional<FetchKind> rejection;  // a size or status rule refused the response
  bool gotCookies = false;
  std::optional<uint64_t> contentLength;

  // Body bytes libcurl handed over that no read has taken yet. libcurl hands
  // them in pieces of up to 16 KiB, so the piece that fills a read may bring
  // a few bytes more; those stay here for the next read.
  std::string arrived;
  uint64_t received = 0;  // body bytes taken by reads in all
  // A picture: the bytes of the read in progress, written to `file` when the
  // read ends, and the SHA-256 of those written so far (null: none is taken).
  bool picture = false;
  std::string pending;
  NewFile file;
  Digest sha256;
  bool paused = false;
  Clock::time_point lastActivity;
  curl_off_t lastUp = 0;
  curl_off_t lastDown = 0;

  uint64_t MinBytes() const {
    return static_cast<uint64_t>(static_cast<uint32_t>(request->minKiB)) * 1024;
  }
  uint64_t MaxBytes() const {
    return static_cast<uint64_t>(static_cast<uint32_t>(request->maxKiB)) * 1024;
  }
  bool HasMax() const { return request->maxKiB > 0; }
};

// The value of the first header line with this name, whatever its letter
// case (HTTP/2 sends names in lower case), with leading blanks dropped.
std::optional<std::string_view> HeaderValue(std::string_view block, std::string_view name) {
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    const std::string_view line = block.substr(0, end);
    if (line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name)) {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      return value;
    }
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The end of a header block: an interim or followed-redirect block is
// forgotten; the final block is checked before any body byte is read.
// Returns the rule that refuses the response, if any.
std::optional<FetchKind> FinishHeaderBlock(Attempt& a) {
  if (a.blockStatus >= 100 && a.blockStatus < 200) return std::nullopt;
  const bool redirect = a.blockStatus == 301 || a.blockStatus == 302 || a.blockStatus == 303 ||
                        a.blockStatus == 307 || a.blockStatus == 308;
  const bool follow = a.request->followRedirects;
  if (redirect && a.blockHasLocation && follow) return std::nullopt;

  a.headersDone = true;
  ST_URLRESPONSE& r = *a.response;
  r.headerText = BytesToWide(a.headerBlock, kCodePageGbk);
  r.gzip = a.headerBlock.find("gzip") != std::string::npos;
  r.status = a.blockStatus;
  if (const std::optional<std::string_view> after = HeaderValue(a.headerBlock, "Retry-After")) {
    r.retryAfterSec = RetryAfterSeconds(*after, std::time(nullptr));
  }
  if (redirect && !follow) {
    Trace("fetch: redirect %ld not followed", a.blockStatus);
    a.redirectRefused = true;
    return FetchKind::kHttpStatus;
  }

  if (const std::optional<std::string_view> length = HeaderValue(a.headerBlock, "Content-Length")) {
    const uint64_t announced = ParseDecimal(*length);
    a.contentLength = announced;
    if (announced < a.MinBytes() || (a.HasMax() && announced > a.MaxBytes())) {
      Trace("fetch: announced length %llu outside the size limits",
            static_cast<unsigned long long>(announced));
      return announced < a.MinBytes() ? FetchKind::kTooSmall : FetchKind::kTooLarge;
    }
    if (!a.picture && announced <= kMaxPageBytes) {
      r.body.reserve(static_cast<std::size_t>(announced));
    }
  }
  // A picture is never saved from an error page.
  if (!a.request->savePath.empty() && (a.blockStatus < 200 || a.blockStatus > 299)) {
    Trace("fetch: status %ld for a picture", a.blockStatus);
    return FetchKind::kHttpStatus;
  }
  return std::nullopt;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  Attempt& a = *static_cast<Attempt*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  a.lastActivity = Clock::now();
  if (line.starts_with("HTTP/")) {
    a.headerBlock.clear();
    a.blockHasLocation = false;
    const std::size_t space = line.find(' ');
    a.blockStatus = space == std::string_view::npos
                        ? 0
                        : static_cast<long>(ParseDecimal(line.substr(space + 1)));
  }
  if (StartsWithNoCase(line, "Location:")) a.blockHasLocation = true;
  if (StartsWithNoCase(line, "Set-Cookie:")) a.gotCookies = true;
  a.headerBlock.append(line);
  if (line == "\r\n" || line == "\n") {
    a.rejection = FinishHeaderBlock(a);
    if (a.rejection) return 0;  // ends the transfer before the body
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  Attempt& a = *static_cast<Attempt*>(user);
  const std::size_t n = size * count;
  // Once a full read is waiting, the rest waits in libcurl for the next.
  if (a.arrived.size() >= kMaxReadBytes) {
    a.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  a.arrived.append(data, n);
  a.lastActivity = Clock::now();
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  Attempt& a = *static_cast<Attempt*>(user);
  if (ulnow != a.lastUp || dlnow != a.lastDown) {
    a.lastUp = ulnow;
    a.lastDown = dlnow;
    a.lastActivity = Clock::now();
  }
  return 0;
}

// Drops everything through the last start marker that a front-to-back scan
// finds, from `from` on (no marker starts before it); returns whether
// anything was dropped.
bool TrimStart(std::string& body, const std::string& marker, std::size_t from) {
  if (marker.empty()) return false;
  std::size_t keepFrom = 0;
  for (std::size_t p = body.find(marker, from); p != std::string::npos;
       p = body.find(marker, keepFrom)) {
    keepFrom = p + marker.size();
  }
  if (keepFrom == 0) return false;
  body.erase(0, keepFrom);
  return true;
}

// Cuts the body at the first end marker found from `from` on.
bool TrimEnd(std::string& body, const std::string& marker, std::size_t from) {
  if (marker.empty()) return false;
  const std::size_t p = body.find(marker, from);
  if (p == std::string::npos) return false;
  body.resize(p);
  return true;
}

std::size_t Back(std::size_t size, const std::string& marker) {
  return size >= marker.size() ? size - marker.size() + 1 : 0;
}

// How often a fetch that can be cancelled looks at its cancel flag.
constexpr long long kCancelPollMs = 50;

bool Cancelled(const ST_URLREQUEST& request) {
  return request.cancel && request.cancel->load(std::memory_order_relaxed);
}

// Sleeps `pause`, in short steps when the request can be cancelled; true when
// it was cancelled.
bool PauseUnlessCancelled(const ST_URLREQUEST& request, std::chrono::milliseconds pause) {
  if (!request.cancel) {
    std::this_thread::sleep_for(pause);
    return false;
  }
  const auto until = Clock::now() + pause;
  while (!Cancelled(request)) {
    const auto now = Clock::now();
    if (now >= until) return false;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(until - now, std::chrono::milliseconds(kCancelPollMs)));
  }
  return true;
}

// The user's line for a failure; `subject` is the host, or the file or
// address concerned.
std::string ReasonText(FetchKind kind, const std::string& subject, long status) {
  switch (kind) {
    case FetchKind::kDns:
      return "无法解析主机 " + subject;
    case FetchKind::kConnect:
      return "无法连接主机 " + subject;
    case FetchKind::kReset:
      return "与主机 " + subject + " 的连接被重置";
    case FetchKind::kTls:
      return "与主机 " + subject + " 的安全连接失败";
    case FetchKind::kTimeoutConnect:
      return "连接主机 " + subject + " 超时";
    case FetchKind::kTimeoutRead:
      return "读取主机 " + subject + " 的数据超时";
    case FetchKind::kHttpStatus:
      return "主机 " + subject + " 回应状态 " + std::to_string(status);
    case FetchKind::kShortBody:
      return "主机 " + subject + " 的回应不完整";
    case FetchKind::kTooSmall:
      return "主机 " + subject + " 的图片小于大小下限";
    case FetchKind::kTooLarge:
      return "主机 " + subject + " 的图片大于大小上限";
    case FetchKind::kCap:
      return "主机 " + subject + " 的回应过大";
    case FetchKind::kWriteFailed:
      return "无法写入文件 " + subject;
    case FetchKind::kStopped:
      return "已终止";
    case FetchKind::kBadAddress:
      return "地址无效 " + subject;
    case FetchKind::kBadPage:
      return "主机 " + subject + " 的页面无法使用";
    case FetchKind::kVerify:
      return "主机 " + subject + " 要求验证";
    case FetchKind::kDone:
    case FetchKind::kSaved:
      break;
  }
  return {};
}

// `result` turned into a failure of `kind`, with its reason line.
FetchResult Failed(FetchResult result, FetchKind kind, const std::string& subject,
                   std::string_view detail = {}) {
  result.kind = kind;
  result.reason = ReasonText(kind, subject, result.status);
  if (!detail.empty()) result.reason += " (" + std::string(detail) + ")";
  return result;
}

// What a libcurl error means for the user.
FetchKind KindOfCurlError(CURLcode code, bool headersDone) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return FetchKind::kDns;
    case CURLE_OPERATION_TIMEDOUT:
      return headersDone ? FetchKind::kTimeoutRead : FetchKind::kTimeoutConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return FetchKind::kTls;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return FetchKind::kBadAddress;
    case CURLE_TOO_MANY_REDIRECTS:
      return FetchKind::kHttpStatus;
    case CURLE_OUT_OF_MEMORY:
      return FetchKind::kCap;
    // The connection was made and then broken by the other side (a TCP
    // reset) while the request went out or the answer was awaited.
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return FetchKind::kReset;
    default:
      return FetchKind::kConnect;
  }
}

// Writes the bytes of the read that ended to the picture's new file, which
// the first read (or the end of an empty body) creates beside the target.
WriteResult WritePending(Attempt& a, const std::u16string& savePath) {
  if (!a.file.IsOpen()) {
    if (savePath.find(u'\0') != std::u16string::npos) {
      return WriteResult::Failure(EINVAL, "cannot write " + ToUtf8(savePath));
    }
    if (WriteResult created = a.file.Create(ToUtf8(savePath)); !created) return created;
  }
  // Hashed from the bytes on their way to the file: the file is never read
  // back for it.
  if (a.sha256 && EVP_DigestUpdate(a.sha256.get(), a.pending.data(), a.pending.size()) != 1) {
    a.sha256.reset();
  }
  WriteResult written = a.file.Append(a.pending);
  a.pending.clear();
  return written;
}

// A picture that could not be written: the reason names the file.
FetchResult WriteFailed(const FetchResult& result, const ST_URLREQUEST& request,
                        const WriteResult& failure) {
  Trace("fetch: %s", failure.reason.c_str());
  return Failed(result, FetchKind::kWriteFailed, ToUtf8(request.savePath),
                failure.error != 0 ? std::generic_category().message(failure.error) : "");
}

const char* CaBundleFromEnvironment() {
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return nullptr;
}

HeaderList MakeHeaderList(const std::u16string& headers) {
  curl_slist* list = nullptr;
  const std::string text = ToUtf8(headers);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) {
      curl_slist* grown = curl_slist_append(list, line.c_str());
      if (grown) list = grown;
    }
    start = end + 1;
  }
  return HeaderList(list);
}

}  // namespace

ST_URLREQUEST::ST_URLREQUEST(std::u16string address_, std::u16string savePath_, uint32_t timeoutMs)
    : address(std::move(address_)),
      savePath(std::move(savePath_)),
      readTimeoutMs(timeoutMs),
      connectTimeoutMs(timeoutMs) {}

CURLSH* SharedHandle() {
  return Shared::Get().handle();
}

void ST_URLREQUEST::Reset() {
  address.clear();
  headers.clear();
  startMarker.clear();
  endMarker.clear();
  retryMarker.clear();
  savePath.clear();
  verb = u"GET";
  readTimeoutMs = kDefaultTimeoutMs;
  connectTimeoutMs = kDefaultTimeoutMs;
  postData.reset();
  minKiB = 0;
  maxKiB = 0;
  followRedirects = true;
  answerTimeoutMs = 0;
  readPauseMs = kReadPauseMs;
  rateLimit = nullptr;
}

RateLimit::RateLimit(uint64_t bytesPerSecond)
    : bytesPerSecond_(static_cast<double>(std::max<uint64_t>(bytesPerSecond, 1))) {}

void RateLimit::Take(std::size_t bytes, const std::atomic<bool>* cancel) {
  constexpr std::chrono::milliseconds kBurst{250};
  constexpr std::chrono::milliseconds kCancelCheck{100};
  Clock::time_point until;
  {
    const std::lock_guard lock(mutex_);
    // Time nobody used gives at most a burst's worth at once.
    next_ = std::max(next_, Clock::now() - kBurst);
    next_ += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / bytesPerSecond_));
    until = next_;
  }
  for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
    if (cancel && cancel->load()) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kCancelCheck));
  }
}

uint64_t NetworkReadCount() {
  return gNetworkReads.load();
}

std::string EncodeForRequest(std::string_view url) {
  static constexpr std::string_view kUnsafe = "\"<>\\^`{|}";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || kUnsafe.find(c) != std::string_view::npos) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<uint32_t> RetryAfterSeconds(std::string_view value, std::time_t now) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const uint64_t seconds = ParseDecimal(value);
    return static_cast<uint32_t>(std::min<uint64_t>(seconds, UINT32_MAX));
  }
  const std::string text(value);
  const std::time_t when = curl_getdate(text.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  if (when <= now) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(int64_t{when} - int64_t{now}, UINT32_MAX));
}

void InitHttpClient() {
  Shared::Get();
}

FetchResult FetchOnce(ST_URLRESPONSE& response, const ST_URLREQUEST& request, unsigned options) {
  response.body.clear();
  response.gzip = false;
  response.status = 0;
  response.finalAddress.clear();
  response.retryAfterSec.reset();
  response.startMarker = request.startMarker;
  response.endMarker = request.endMarker;
  TraceAttemptStart(request.address);

  FetchResult result;
  // Only absolute http and https addresses, percent-encoded as a browser
  // sends them.
  const std::string url = EncodeForRequest(ToUtf8(request.address));
  {
    CURLU* parsed = curl_url();
    const bool ok = parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    char* scheme = nullptr;
    const bool web = ok && curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                     (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
    curl_free(scheme);
    char* host = nullptr;
    if (web && curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) result.host = host;
    curl_free(host);
    curl_url_cleanup(parsed);
    if (!web) {
      Trace("fetch: not an http address: %s", url.c_str());
      return Failed(result, FetchKind::kBadAddress, url);
    }
  }
  if (Cancelled(request)) return Failed(result, FetchKind::kStopped, result.host);

  Shared& shared = Shared::Get();
  const HandlesInUse handles;
  CURL* h = handles.easy();
  CURLM* multi = handles.multi();
  if (!h || !multi) return Failed(result, FetchKind::kConnect, result.host, "out of memory");

  Attempt a;
  a.request = &request;
  a.response = &response;
  a.picture = !request.savePath.empty();
  if (a.picture) a.sha256 = StartSha256();
  a.lastActivity = Clock::now();

  HeaderList headerList = MakeHeaderList(request.headers);
  const std::string verb = ToUtf8(request.verb);
  std::string post;
  if (request.postData) post = request.postData->substr(0, request.postData->find('\0'));

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SHARE, shared.handle());
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // the cookie engine, over the shared store
  curl_easy_setopt(h, CURLOPT_USERAGENT, (options & FETCH_IE_AGENT) ? kIeAgent : kDefaultAgent);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
  // HTTP/2 where a server offers it over TLS; plain http stays HTTP/1.1.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kMaxReadBytes));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &a);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &a);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &a);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (const char* ca = CaBundleFromEnvironment()) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  if (request.direct) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  if (request.postData) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, post.c_str());
  }
  if (verb == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (verb != "GET" || request.postData) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb.c_str());
  }
  // The connections live in the share; a multi handle closes kept ones past
  // its own limit (four per added transfer unless set), so set it above what
  // all workers and page fetches keep at once.
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kKeptConnections);
  curl_multi_add_handle(multi, h);

  // Set when the loop ends the transfer itself, before libcurl reports its end.
  std::optional<FetchKind> endedBy;
  WriteResult writeFailure;
  bool endMarkerSeen = false;
  bool finished = false;
  CURLcode transferResult = CURLE_OK;
  const bool trimming = !a.picture;
  const std::size_t defaultCap = a.picture ? kMaxPictureBytes : kMaxPageBytes;
  const std::size_t cap = request.bodyCap == 0 ? defaultCap : std::min(request.bodyCap, defaultCap);

  while (!endedBy && !finished) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      endedBy = FetchKind::kConnect;
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        finished = true;
        transferResult = msg->data.result;
      }
    }

    // One network read per turn while the transfer runs: take what arrived,
    // up to the read size, trim or write it, check the running size, then
    // pause. After the end, the bytes left need their reads too, and one
    // more read reports the end.
    bool tookRead = false;
    while (!a.arrived.empty() && !endedBy && !endMarkerSeen) {
      tookRead = true;
      gNetworkReads.fetch_add(1, std::memory_order_relaxed);
      const std::size_t n = std::min(a.arrived.size(), kMaxReadBytes);
      std::string& body = response.body;
      const std::size_t before = body.size();  // held before this read
      (a.picture ? a.pending : body).append(a.arrived, 0, n);
      a.arrived.erase(0, n);
      a.received += n;
      if (a.picture) {
        writeFailure = WritePending(a, request.savePath);
        if (!writeFailure) {
          endedBy = FetchKind::kWriteFailed;
          break;
        }
      } else if (trimming && !response.gzip) {
        const bool cut = TrimStart(body, request.startMarker, Back(before, request.startMarker));
        if (TrimEnd(body, request.endMarker, cut ? 0 : Back(before, request.endMarker))) {
          // The rest of the response is not read.
          endMarkerSeen = true;
          break;
        }
      }
      if (request.rateLimit) request.rateLimit->Take(n, request.cancel);
      const uint64_t size = a.picture ? a.received : body.size();
      if (a.HasMax() && size > a.MaxBytes()) {
        Trace("fetch: body past the size limit");
        endedBy = FetchKind::kTooLarge;
        break;
      }
      if (size > cap) {
        Trace("fetch: body past the cap");
        // A page keeps what fits, for a caller that can use its beginning.
        if (!a.picture) body.resize(cap);
        endedBy = FetchKind::kCap;
        break;
      }
      if (request.readPauseMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(request.readPauseMs));
      }
      if (!finished) break;
    }
    if (endedBy || endMarkerSeen) break;
    if (finished) {
      // The read that reports the end.
      gNetworkReads.fetch_add(1, std::memory_order_relaxed);
      if (request.readPauseMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(request.readPauseMs));
      }
      break;
    }
    if (tookRead) {
      if (a.paused) {
        a.paused = false;
        a.lastActivity = Clock::now();
        curl_easy_pause(h, CURLPAUSE_CONT);
      }
      continue;
    }
    if (Cancelled(request)) {
      endedBy = FetchKind::kStopped;
      break;
    }
    // libcurl bounds the connection itself by the connect time-out; the wait
    // for the headers after it is the answer time-out where one is set.
    const uint32_t headerLimitMs =
        request.answerTimeoutMs != 0 ? request.answerTimeoutMs : request.connectTimeoutMs;
    const uint32_t limitMs = a.headersDone ? request.readTimeoutMs : headerLimitMs;
    const auto idle =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - a.lastActivity);
    if (idle.count() >= static_cast<long long>(limitMs)) {
      Trace("fetch: no data for %u ms", limitMs);
      endedBy = a.headersDone ? FetchKind::kTimeoutRead : FetchKind::kTimeoutConnect;
      break;
    }
    // Short waits while a cancellation may come, so a stop is seen quickly.
    const long long maxWait = request.cancel ? kCancelPollMs : 1000;
    const int waitMs = static_cast<int>(std::min<long long>(limitMs - idle.count(), maxWait));
    curl_multi_poll(multi, nullptr, 0, std::max(waitMs, 1), nullptr);
  }

  curl_multi_remove_handle(multi, h);
  if (a.gotCookies) CookiesFetched();
  if (char* effective = nullptr;
      curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    response.finalAddress = effective;
  }

  result.status = a.headersDone ? a.blockStatus : 0;
  result.announcedBytes = a.contentLength;
  result.bytes = a.picture ? a.received : response.body.size();
  // Whatever ends the fetch short of a save leaves no new file behind: the
  // attempt's NewFile removes it when the attempt ends.
  if (endedBy) {
    if (*endedBy == FetchKind::kWriteFailed) return WriteFailed(result, request, writeFailure);
    return Failed(result, *endedBy, result.host,
                  *endedBy == FetchKind::kConnect ? "transfer failed" : "");
  }
  if (!endMarkerSeen) {
    if (a.rejection) {
      return Failed(result, *a.rejection, result.host,
                    a.redirectRefused ? "redirect not followed" : "");
    }
    // A connection or HTTP/2 stream that ends before the announced length
    // is a short body, as a closed HTTP/1.1 connection is.
    const bool endedShort = a.headersDone && a.contentLength && a.received < *a.contentLength &&
                            (transferResult == CURLE_HTTP2_STREAM ||
                             transferResult == CURLE_HTTP2 || transferResult == CURLE_RECV_ERROR);
    if (transferResult == CURLE_PARTIAL_FILE || endedShort) {
      // Fewer bytes than announced: a page keeps what came, a picture fails.
      if (a.picture) return Failed(result, FetchKind::kShortBody, result.host);
    } else if (transferResult != CURLE_OK) {
      Trace("fetch: %s", curl_easy_strerror(transferResult));
      const FetchKind kind = KindOfCurlError(transferResult, a.headersDone);
      return Failed(result, kind, result.host,
                    kind == FetchKind::kConnect ? curl_easy_strerror(transferResult) : "");
    }
  }
  if (!a.headersDone) return Failed(result, FetchKind::kConnect, result.host, "no response");
  const uint64_t size = result.bytes;
  if (size < a.MinBytes()) return Failed(result, FetchKind::kTooSmall, result.host);
  if (a.HasMax() && size > a.MaxBytes()) return Failed(result, FetchKind::kTooLarge, result.host);
  if (a.picture && a.contentLength && size < *a.contentLength) {
    return Failed(result, FetchKind::kShortBody, result.host);
  }

  if (!a.picture) return result;
  // A placeholder is left for the caller to replace by the real picture.
  if (size < request.placeholderBelow) return result;
  // The last read, or an empty body, may not have opened the file yet.
  if (writeFailure = WritePending(a, request.savePath); !writeFailure) {
    return WriteFailed(result, request, writeFailure);
  }
  std::string savedAs;
  if (writeFailure = a.file.SaveWithoutReplacing(savedAs); !writeFailure) {
    return WriteFailed(result, request, writeFailure);
  }
  result.kind = FetchKind::kSaved;
  result.savedPath = savedAs == ToUtf8(request.savePath) ? request.savePath : FromUtf8(savedAs);
  // Also when a file with the same bytes was found under the name: the hash
  // is of those bytes.
  if (a.sha256) result.sha256 = FinishSha256(a.sha256.get());
  return result;
}

FetchResult FetchUrl(const ST_URLREQUEST& request, ST_URLRESPONSE& response, unsigned options) {
  FetchResult result;
  result.kind = FetchKind::kBadPage;
  for (unsigned attempt = 0; attempt < request.attempts; ++attempt) {
    result = FetchOnce(response, request, options);
    if (result.kind == FetchKind::kStopped) return result;
    if (result) {
      if (request.minLength == 0 && request.retryMarker.empty()) return result;
      // A picture is on disk, not in memory: only its size is tested.
      if (!request.savePath.empty() && result.bytes > request.minLength) return result;
      std::string inflated;
      const bool inflate = (options & FETCH_INFLATE_FOR_PAGE_TEST) && response.gzip;
      if (inflate) InflateBody(inflated, response.body.data(), response.body.size());
      const std::string& test = inflate ? inflated : response.body;
      if (test.size() > request.minLength &&
          (request.retryMarker.empty() || test.find(request.retryMarker) == std::string::npos)) {
        return result;
      }
      result = Failed(result, FetchKind::kBadPage, result.host);
    }
    if (PauseUnlessCancelled(request, std::chrono::seconds(request.retryDelaySec))) {
      return Failed(result, FetchKind::kStopped, result.host);
    }
  }
  return result;
}

std::string_view FetchKindName(FetchKind kind) {
  switch (kind) {
    case FetchKind::kDone:
      return "done";
    case FetchKind::kSaved:
      return "saved";
    case FetchKind::kDns:
      return "dns";
    case FetchKind::kConnect:
      return "connect";
    case FetchKind::kReset:
      return "reset";
    case FetchKind::kTls:
      return "tls";
    case FetchKind::kTimeoutConnect:
      return "timeout-connect";
    case FetchKind::kTimeoutRead:
      return "timeout-read";
    case FetchKind::kHttpStatus:
      return "http-status";
    case FetchKind::kShortBody:
      return "short-body";
    case FetchKind::kTooSmall:
      return "too-small";
    case FetchKind::kTooLarge:
      return "too-large";
    case FetchKind::kCap:
      return "cap";
    case FetchKind::kWriteFailed:
      return "write";
    case FetchKind::kStopped:
      return "stopped";
    case FetchKind::kBadAddress:
      return "bad-address";
    case FetchKind::kBadPage:
      return "bad-page";
    case FetchKind::kVerify:
      return "verify";
  }
  return "unknown";
}

std::u16string_view FetchKindUserName(FetchKind kind) {
  switch (kind) {
    case FetchKind::kDone:
    case FetchKind::kSaved:
      return u"成功";
    case FetchKind::kDns:
      return u"域名解析失败";
    case FetchKind::kConnect:
      return u"连接失败";
    case FetchKind::kReset:
      return u"连接被重置";
    case FetchKind::kTls:
      return u"安全连接失败";
    case FetchKind::kTimeoutConnect:
      return u"连接超时";
    case FetchKind::kTimeoutRead:
      return u"读取超时";
    case FetchKind::kHttpStatus:
      return u"服务器回应错误";
    case FetchKind::kShortBody:
      return u"数据不完整";
    case FetchKind::kTooSmall:
      return u"小于大小下限";
    case FetchKind::kTooLarge:
      return u"大于大小上限";
    case FetchKind::kCap:
      return u"回应过大";
    case FetchKind::kWriteFailed:
      return u"写入失败";
    case FetchKind::kStopped:
      return u"未下载";
    case FetchKind::kBadAddress:
      return u"地址无效";
    case FetchKind::kBadPage:
      return u"页面无法读取";
    case FetchKind::kVerify:
      return u"需要验证";
  }
  return u"未知错误";
}

}  // namespace bv
