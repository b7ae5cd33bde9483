// The request engine: every page and picture the program takes from the
// network comes through FetchUrl. A page is collected in memory (at most
// kMaxPageBytes); a picture is written to a new file beside its target as it
// arrives and saved at the end without ever replacing a different picture.
// A fetch can reject bodies by size before and while they arrive, can trim a
// page to the part between two markers while it streams in, and repeats
// itself when the page that came back is too short or carries a marker text.
// Every fetch ends in a FetchResult: what happened, the status, the bytes,
// where a picture was saved, the SHA-256 of its bytes (hashed as they are
// written, never read back) and a one-line reason.
//
// One libcurl easy handle per attempt; what fetches share is the process-wide
// share handle (kept connections, DNS answers, TLS sessions, cookies), so any
// number of threads may fetch at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MyCode/AtomicFile.h"

namespace bv {

// Fetch options.
enum FetchOptions : unsigned {
  FETCH_INFLATE_FOR_PAGE_TEST = 0x01,  // FetchUrl inflates a gzip body before its page test
  FETCH_IE_AGENT = 0x40,               // the second agent text
};

// How a fetch ended. kDone and kSaved are successes; kTooSmall and kTooLarge
// mean the user's size limits refused the body; everything else is a failure.
enum class FetchKind : uint8_t {
  kDone,            // the body is in the response
  kSaved,           // the body was written to the request's file
  kDns,             // the host name could not be resolved
  kConnect,         // no connection could be made
  kReset,           // the connection was reset while the request went out or the answer came
  kTls,             // the secure connection failed (handshake, certificate)
  kTimeoutConnect,  // no response headers within the connect (or answer) time-out
  kTimeoutRead,     // no body data within the read time-out
  kHttpStatus,      // a status other than 2xx where a picture was expected
  kShortBody,       // fewer bytes than the announced length
  kTooSmall,        // below the minimum size
  kTooLarge,        // above the maximum size
  kCap,             // past the body cap (a page in memory, which keeps the bytes up to
                    // the cap, or a picture file)
  kWriteFailed,     // the picture file could not be written
  kStopped,         // the fetch was cancelled
  kBadAddress,      // not an http or https address
  kBadPage,         // the page test refused every attempt (too short, retry marker)
  kVerify,          // the marketplace answered with a check for a human (a slider,
                    // its sign-in page, 429/503) instead of the page
};
inline constexpr std::size_t kFetchKindCount = static_cast<std::size_t>(FetchKind::kVerify) + 1;

// Short name of a kind ("dns", "timeout-read", "write" …), for summaries.
std::string_view FetchKindName(FetchKind kind);
// The kind as the window tells it to the user ("连接失败", "读取超时" …).
std::u16string_view FetchKindUserName(FetchKind kind);

struct FetchResult {
  FetchKind kind = FetchKind::kDone;
  long status = 0;     // HTTP status of the final response (0: none)
  uint64_t bytes = 0;  // body bytes received
  // The body length the final response announced ("Content-Length"), if any;
  // a page keeps a shorter body, so its caller can tell it was cut.
  std::optional<uint64_t> announcedBytes;
  std::string host;    // host of the address asked for
  std::string reason;  // one line for the user, empty on success
  // kSaved: where the picture is now, the request's save path or a "(n)"
  // name beside it (NewFile::SaveWithoutReplacing).
  std::u16string savedPath;
  // kSaved: the SHA-256 of the picture's bytes, 64 lower-case hex digits,
  // taken as they were written to the file (also when a file with the same
  // bytes was found under the name, since they are the same bytes). Empty for
  // anything else, or when libcrypto could not hash.
  std::string sha256;

  bool Succeeded() const { return kind == FetchKind::kDone || kind == FetchKind::kSaved; }
  // Refused by the user's size limits: neither a success nor a failure.
  bool Filtered() const { return kind == FetchKind::kTooSmall || kind == FetchKind::kTooLarge; }
  explicit operator bool() const { return Succeeded(); }
};

// The two agent texts. The first begins with the header name itself, so the
// header line sent repeats it.
extern const char* const kDefaultAgent;
extern const char* const kIeAgent;

// The header text the crawlers and page parsers send.
constexpr const char16_t* kPageRequestHeaders =
    u"Accept-Encoding: gzip, deflate\r\nAccept-Language: zh-cn";

// Receive buffer of one network read, and the pause after every read.
constexpr std::size_t kReceiveBufferSize = 100 * 1024;
constexpr unsigned kReadPauseMs = 10;
// A page body in memory never grows past this (kCap), and neither does its
// inflated form: marketplace pages are well under 1 MiB, and a page of this
// size is 16 MiB as UTF-16 text, so the few copies a crawl holds stay small
// whatever a server sends.
constexpr std::size_t kMaxPageBytes = std::size_t{8} << 20;
// A picture file never grows past this (kCap), whatever maxKiB says.
constexpr std::size_t kMaxPictureBytes = std::size_t{512} << 20;

// A rate that the fetches of a run share: each read waits its turn so that
// all of them together take at most `bytesPerSecond`, after a first burst of
// a quarter of a second's worth. Thread-safe.
class RateLimit {
 public:
  explicit RateLimit(uint64_t bytesPerSecond);
  // Waits until the `bytes` just read fit the rate; a wait ends early when
  // `cancel` is set.
  void Take(std::size_t bytes, const std::atomic<bool>* cancel);

 private:
  std::mutex mutex_;
  double bytesPerSecond_;
  std::chrono::steady_clock::time_point next_;  // when the next bytes may go
};

struct ST_URLREQUEST {
  ST_URLREQUEST(std::u16string address, std::u16string savePath, uint32_t timeoutMs);

  // Empties address, headers, markers and save path, GET, both time-outs
  // 20,000 ms, no request body, no size limits, redirects followed, no
  // answer time-out of its own; minLength, attempts and retryDelaySec stay.
  void Reset();

  std::u16string address;
  std::u16string verb = u"GET";
  std::u16string headers;               // extra request header lines joined with CR LF
  std::string startMarker;              // trimming: drop up to and including it
  std::string endMarker;                // trimming: drop from it on, and stop reading
  std::string retryMarker;              // a body that holds it is a bad page
  std::u16string savePath;              // when not empty, the body is saved as this picture
  std::optional<std::string> postData;  // request body, up to its first NUL
  uint32_t readTimeoutMs;
  uint32_t connectTimeoutMs;
  int32_t minKiB = 0;
  int32_t maxKiB = 0;      // 0: no limit
  uint32_t minLength = 0;  // a body of this many bytes or fewer is a bad page
  uint8_t attempts = 1;
  uint8_t retryDelaySec = 1;
  // A body never grows past this; 0, or anything larger than the default,
  // means kMaxPageBytes for a page and kMaxPictureBytes for a picture.
  std::size_t bodyCap = 0;
  // A picture body shorter than this is not saved: the fetch ends kDone with
  // the bytes counted, so the caller can take the picture from elsewhere.
  uint32_t placeholderBelow = 0;
  // When set and true, the fetch ends as soon as it can (kStopped); also cuts
  // the pause between attempts short. Must outlive the fetch.
  const std::atomic<bool>* cancel = nullptr;
  // Straight to the host, past any proxy the environment names: for the
  // user's own services (a download manager on this machine or network).
  bool direct = false;
  // Off: a redirect is not followed; the fetch fails (kHttpStatus) with a
  // reason that names the redirect. For requests that carry a secret.
  bool followRedirects = true;
  // When not 0, the wait for the response headers once connected (the answer
  // of a service that works before it answers); the connection itself keeps
  // connectTimeoutMs. 0: the whole wait for the headers is connectTimeoutMs.
  uint32_t answerTimeoutMs = 0;
  // The pause after every network read (kReadPauseMs); 0 for none, in fast
  // mode.
  uint32_t readPauseMs = kReadPauseMs;
  // The run's rate limit, which every read takes its bytes from; none when
  // null. Must outlive the fetch.
  RateLimit* rateLimit = nullptr;
};

struct ST_URLRESPONSE {
  std::u16string headerText;  // raw header block of the final response, CR LF separated
  std::string body;           // a page's body; empty for a picture, which goes to its file
  std::string startMarker;
  std::string endMarker;
  bool gzip = false;  // the header text holds "gzip"
  long status = 0;    // status code of the final response (0: none)
  // The address of the final response, after the redirects followed.
  std::string finalAddress;
  // The final response's Retry-After in seconds (a delay, or a date from now).
  std::optional<uint32_t> retryAfterSec;
};

// A Retry-After value in seconds from `now`: a count of seconds, or an HTTP
// date (0 once it has passed); nothing when it is neither.
std::optional<uint32_t> RetryAfterSeconds(std::string_view value, std::time_t now);

// One complete request: connect, send, receive, size checks, and for a
// picture the save.
FetchResult FetchOnce(ST_URLRESPONSE& response, const ST_URLREQUEST& request, unsigned options);

// Up to request.attempts FetchOnce calls with the page test; sleeps
// retryDelaySec after every unsuccessful attempt. The result is the last
// attempt's; a cancelled fetch is not repeated. A picture, which is not kept
// in memory, is tested by its size only.
FetchResult FetchUrl(const ST_URLREQUEST& request, ST_URLRESPONSE& response, unsigned options);

// `url` as a fetch sends it: the bytes a browser would not send as they are
// (controls such as TAB and LF, the space, non-ASCII bytes and "\"<>\\^`{|}")
// percent-encoded. A "%" stays, so an address already encoded is unchanged.
std::string EncodeForRequest(std::string_view url);

// Sets up libcurl for the process. Call once at start-up, before any thread
// starts; the first fetch does it otherwise.
void InitHttpClient();

// Network reads made by all fetches so far (each followed by the read pause).
uint64_t NetworkReadCount();

// Decode options of DecodeBodyText.
enum DecodeOptions : unsigned {
  DECODE_GZIP = 0x01,     // inflate the body when the response is gzip
  DECODE_UTF8 = 0x02,     // the body is UTF-8
  DECODE_EUCKR = 0x04,    // the body is EUC-KR
  DECODE_BIG5 = 0x08,     // the body is Big5
  DECODE_AUTO = 0x10,     // UTF-8 when the bytes are well-formed UTF-8, else GBK
  DECODE_GBK_NUL = 0x20,  // for pages declared GBK, keep the text after NUL bytes
  // A NUL byte reads as a space, in any code page, so the text goes on after
  // it (a NUL never belongs to a multi-byte character of these code pages).
  DECODE_NUL_BLANK = 0x40,
};

// Inflated output is capped: past it the body counts as damaged.
constexpr std::size_t kMaxInflatedBytes = kMaxPageBytes;

// Turns a fetched body into text: inflates gzip, trims an inflated body by
// the request's markers, converts by the charset rules and decodes entities.
// It works on the body in place and holds at most one more copy of the bytes
// (the inflated ones, or the blanked ones) while the text is made; what `text`
// held before is released first. False when the inflated body was cut at
// kMaxInflatedBytes, so the text holds only the page's beginning.
bool DecodeBodyText(const ST_URLRESPONSE& response, std::u16string& text, unsigned options);

// The beginning of a fetched body as text: like DecodeBodyText with
// DECODE_GZIP, but only the first `maxBytes` bytes of the (inflated) body are
// read, so a page can be recognised without converting all of it. False when
// the body goes on past them.
bool DecodeBodyHead(const ST_URLRESPONSE& response, std::u16string& text, std::size_t maxBytes);

// Inflates a zlib or gzip stream, appending to `out`; true when the stream
// ended properly. What was inflated before damage stays in `out`.
bool InflateBody(std::string& out, const void* data, std::size_t count);

}  // namespace bv
