/*
 * Turns a DownloadBatch into aria2 download entries and hands them to aria2, either as the text of
 * an aria2 input file or over aria2's JSON-RPC interface. Aria2Entries builds one entry per
 * picture: its source addresses, target folder and file name, referer, agent and headers. Options
 * gives each entry's option list, which both Aria2InputText and AddCall serialize. Aria2Client
 * posts to the endpoint derived from the user's address: Check sends aria2.getVersion, Add sends
 * all entries in one system.multicall, and ReadAddAnswer maps the replies back to the entries by
 * position.
 */
#include "delivery/Aria2.h"

#include <algorithm>
#include <cctype>

#include "MyCode/StringCtrl.h"
#include "MyCode/Trace.h"
#include "MyCode/URLSource2.h"
#include "model/Json.h"

namespace bv {

namespace {

// aria2 answers in a few hundred bytes per picture; nothing it says about a
// batch comes near this.
constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;
// A running aria2 answers at once; the question before a run waits less than
// the requests that add a whole item.
constexpr uint32_t kConnectTimeoutMs = 5'000;
constexpr uint32_t kCheckTimeoutMs = 10'000;
constexpr uint32_t kAnswerTimeoutMs = 30'000;

// Options every entry carries: one connection per picture (its two addresses
// may be different files, so they must never be mixed in one download), and
// an existing file is never replaced: a new one gets a numbered name.
constexpr std::pair<const char*, const char*> kFixedOptions[] = {
    {"split", "1"}, {"allow-overwrite", "false"}, {"auto-file-renaming", "true"}};

// Splits CRLF-separated header text into UTF-8 lines, dropping empty pieces; a lone "\n" does not
// split. Testing pos <= size lets a last piece without a closing CRLF be taken. For example, u"A:
// 1\r\n\r\nB: 2" gives "A: 1" and "B: 2".
std::vector<std::string> Lines(std::u16string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find(u"\r\n", pos);
    if (end == std::u16string_view::npos) end = text.size();
    if (end > pos) lines.push_back(ToUtf8(text.substr(pos, end - pos)));
    pos = end + 2;
  }
  return lines;
}

// The explicit length 3 keeps the NUL in the set; a string_view built from the literal alone would
// stop at that NUL.
bool HasLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The entry's options by name, in the order aria2 documents them.
std::vector<std::pair<std::string, std::string>> Options(const Aria2Entry& entry) {
  // dir and out always come first, even when empty. Headers keep their order and may repeat, which
  // is why this is a vector of pairs.
  std::vector<std::pair<std::string, std::string>> options = {{"dir", entry.dir},
                                                              {"out", entry.out}};
  if (!entry.userAgent.empty()) options.emplace_back("user-agent", entry.userAgent);
  if (!entry.referer.empty()) options.emplace_back("referer", entry.referer);
  for (const std::string& header : entry.headers) options.emplace_back("header", header);
  for (const auto& [name, value] : kFixedOptions) options.emplace_back(name, value);
  return options;
}

// One aria2.addUri call as a member of system.multicall.
std::string AddCall(const Aria2Entry& entry, const std::string& token) {
  // Params are the token (only when a secret is set), the address list, then one options object.
  // Headers are gathered apart because a JSON object cannot repeat a key, so they become one
  // "header" array. Two headers give "header":["A: 1","B: 2"] after the other options; the leading
  // comma there is valid because dir is always written first.
  std::string params = "[";
  if (!token.empty()) params += JsonString(token) + ",";
  params += "[";
  for (std::size_t i = 0; i < entry.uris.size(); ++i) {
    if (i > 0) params += ",";
    params += JsonString(entry.uris[i]);
  }
  params += "],{";
  std::vector<std::string> headers;
  bool first = true;
  for (const auto& [name, value] : Options(entry)) {
    if (name == "header") {
      headers.push_back(JsonString(value));
      continue;
    }
    if (!first) params += ",";
    first = false;
    params += JsonString(name) + ":" + JsonString(value);
  }
  if (!headers.empty()) {
    params += ",\"header\":[";
    for (std::size_t i = 0; i < headers.size(); ++i) params += (i > 0 ? "," : "") + headers[i];
    params += "]";
  }
  params += "}]";
  return "{\"methodName\":\"aria2.addUri\",\"params\":" + params + "}";
}

// The id is fixed: each request is its own HTTP post, and its body is the only answer read for it.
std::string Request(std::string_view method, const std::string& params) {
  return "{\"jsonrpc\":\"2.0\",\"id\":\"brisvane\",\"method\":" + JsonString(method) +
         ",\"params\":" + params + "}";
}

// The scheme of `address` when it is one aria2's RPC speaks (lower case,
// without "://"); empty otherwise.
std::string_view Scheme(std::string_view address) {
  for (const std::string_view scheme : {"https", "http", "wss", "ws"}) {
    if (address.size() >= scheme.size() + 3 &&
        std::equal(
            scheme.begin(), scheme.end(), address.begin(),
            [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }) &&
        address.substr(scheme.size(), 3) == "://") {
      return scheme;
    }
  }
  return {};
}

// aria2's own words for a failure: {"code":…, "message":…}.
std::string FaultText(const JsonValue& fault) {
  // A missing, non-string or empty message gives the generic text; a message is cut to its first
  // 300 bytes.
  const JsonValue* message = fault.Member("message");
  if (message && message->Is(JsonValue::Type::kString) && !message->text.empty()) {
    return message->text.substr(0, 300);
  }
  return "没有说明的错误";
}

}  // namespace

// Each picture's job comes from MakePictureJob with default run parameters. With root
// u"/home/u/pics/", savePath u"/home/u/pics/shop/1.jpg" and aria2Dir "/data", out is "1.jpg" and
// dir becomes "/data/shop". When aria2Dir is empty, or the folder lies outside root, dir is the
// local folder itself. A path without a slash gives an empty dir and the whole path as out.
std::vector<Aria2Entry> Aria2Entries(const DownloadBatch& batch, std::u16string_view pageUrl,
                                     std::u16string_view root, std::string_view aria2Dir) {
  std::vector<Aria2Entry> entries;
  entries.reserve(batch.Size());
  for (std::size_t i = 0; i < batch.Size(); ++i) {
    const PictureJob job = MakePictureJob(batch, DownloadRunParams{}, i);
    Aria2Entry entry;
    // Addresses as a download here sends them: a TAB or line break in one is
    // percent-encoded, as are blanks and other bytes a browser encodes.
    entry.uris.push_back(EncodeForRequest(ToUtf8(job.address)));
    // The alternative is a second source only where there is a different one.
    if (!job.alternative.empty() && job.alternative != job.address) {
      entry.uris.push_back(EncodeForRequest(ToUtf8(job.alternative)));
    }
    const std::u16string& path = job.savePath;
    const std::size_t slash = path.rfind(u'/');
    const std::u16string folder = slash == std::u16string::npos ? u"" : path.substr(0, slash + 1);
    entry.out = ToUtf8(path.substr(slash == std::u16string::npos ? 0 : slash + 1));
    if (!aria2Dir.empty() && folder.starts_with(root)) {
      std::string dir(aria2Dir);
      // dir.back() is reached only when aria2Dir is non-empty.
      if (dir.back() != '/') dir += '/';
      entry.dir = dir + ToUtf8(std::u16string_view(folder).substr(root.size()));
    } else {
      entry.dir = ToUtf8(folder);
    }
    // aria2 takes a folder without its closing "/" (the root stays "/").
    if (entry.dir.size() > 1 && entry.dir.back() == '/') entry.dir.pop_back();
    entry.referer = EncodeForRequest(ToUtf8(pageUrl));
    // The marketplaces see aria2 as they see the program itself.
    entry.userAgent = kDefaultAgent;
    entry.headers = Lines(job.headers);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Each entry becomes one line of TAB-separated addresses, followed by one indented "name=value"
// line per option; repeated headers give repeated header lines. The first value that cannot be
// carried fails the whole text, and no partial text is returned.
Result<std::string> Aria2InputText(const std::vector<Aria2Entry>& entries) {
  std::string text;
  for (const Aria2Entry& entry : entries) {
    for (std::size_t i = 0; i < entry.uris.size(); ++i) {
      const std::string& uri = entry.uris[i];
      // A TAB is refused here too, because TAB is what separates one address from the next on the
      // line.
      if (HasLineBreak(uri) || uri.find('\t') != std::string::npos) {
        return Result<std::string>::Failure(
            EINVAL, "the address '" + uri + "' cannot be written into an aria2 input file");
      }
      text += (i > 0 ? "\t" : "") + uri;
    }
    text += "\n";
    for (const auto& [name, value] : Options(entry)) {
      if (HasLineBreak(value)) {
        return Result<std::string>::Failure(EINVAL, "the " + name + " of " + entry.uris.front() +
                                                        " holds a line break an aria2 input file "
                                                        "cannot carry");
      }
      text.append(" ").append(name).append("=").append(value).append("\n");
    }
  }
  return Result<std::string>::Success(std::move(text));
}

Result<> CheckAria2Address(std::string_view address) {
  const std::string what = "aria2-rpc '" + std::string(address) + "'";
  const std::string_view scheme = Scheme(address);
  if (scheme.empty())
    return Result<>::Failure(EINVAL, what + " is not an http, https, ws or wss address");
  if (std::any_of(address.begin(), address.end(),
                  [](unsigned char c) { return c <= 0x20 || c == 0x7F; })) {
    return Result<>::Failure(EINVAL, what + " holds a blank or a control character");
  }
  const std::size_t hostStart = scheme.size() + 3;
  if (hostStart >= address.size() || address[hostStart] == '/' || address[hostStart] == ':') {
    return Result<>::Failure(EINVAL, what + " names no host");
  }
  return Result<>::Success();
}

std::string Aria2Endpoint(std::string_view address) {
  const std::string_view scheme = Scheme(address);
  std::string endpoint(address);
  // aria2 answers a web socket's address over plain HTTP(S) as well.
  if (scheme == "ws" || scheme == "wss") {
    endpoint = (scheme == "ws" ? "http" : "https") + endpoint.substr(scheme.size());
  }
  const std::size_t separator = endpoint.find("://");
  const std::size_t hostStart = separator == std::string::npos ? 0 : separator + 3;
  const std::size_t path = endpoint.find_first_of("/?#", hostStart);
  if (path == std::string::npos) {
    endpoint += "/jsonrpc";
  } else if (endpoint.compare(path, std::string::npos, "/") == 0) {
    endpoint += "jsonrpc";
  }
  return endpoint;
}

// Counts the entries aria2 accepted, that is, the slots holding a non-empty gid.
std::size_t Aria2Answer::Accepted() const {
  return static_cast<std::size_t>(
      std::count_if(gids.begin(), gids.end(), [](const std::string& g) { return !g.empty(); }));
}

// The gids start with one empty slot per entry, so a failed reply still leaves one slot per entry.
// A whole-reply fault leaves every slot empty. Per item, error keeps only the first fault, while
// later items that worked still get their gids.
Aria2Answer ReadAddAnswer(std::string_view body, long status, std::size_t count) {
  Aria2Answer answer;
  answer.gids.assign(count, {});
  const std::optional<JsonValue> reply = ParseJson(body);
  if (!reply || !reply->Is(JsonValue::Type::kObject)) {
    answer.error = "回应不是aria2的（HTTP状态 " + std::to_string(status) + "）";
    return answer;
  }
  if (const JsonValue* fault = reply->Member("error")) {
    answer.error = "aria2拒绝了请求：" + FaultText(*fault);
    return answer;
  }
  const JsonValue* results = reply->Member("result");
  if (!results || !results->Is(JsonValue::Type::kArray) || results->items.size() != count) {
    answer.error = "aria2的回应与图片数目不符";
    return answer;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const JsonValue& result = results->items[i];
    // A call that worked gives [gid]; one that failed gives its fault.
    if (result.Is(JsonValue::Type::kArray) && result.items.size() == 1 &&
        result.items[0].Is(JsonValue::Type::kString) && !result.items[0].text.empty()) {
      answer.gids[i] = result.items[0].text;
    } else if (answer.error.empty()) {
      answer.error = "aria2拒绝了图片：" + (result.Is(JsonValue::Type::kObject)
                                                ? FaultText(result)
                                                : std::string("回应中没有下载编号"));
    }
  }
  return answer;
}

// endpoint_ is computed from address_, and members are initialized in declaration order, so
// address_ must stay declared before endpoint_.
Aria2Client::Aria2Client(std::string address, std::string secret, const std::atomic<bool>* cancel)
    : address_(std::move(address)),
      endpoint_(Aria2Endpoint(address_)),
      secret_(std::move(secret)),
      cancel_(cancel) {}

// The secret is sent as the first call parameter, prefixed "token:"; an empty secret means that
// parameter is left out entirely.
std::string Aria2Client::Token() const {
  return secret_.empty() ? std::string() : "token:" + secret_;
}

Result<Aria2Client::Reply> Aria2Client::Call(const std::string& body, uint32_t timeoutMs) {
  // The connect time-out is fixed and short, and the answer is capped at kMaxAnswerBytes. cancel_
  // is passed through so the caller's flag can abort a waiting call.
  ST_URLREQUEST request(FromUtf8(endpoint_), u"", kConnectTimeoutMs);
  request.verb = u"POST";
  request.headers = u"Content-Type: application/json";
  request.postData = body;
  // The connection has the short time-out; the answer may take longer.
  request.answerTimeoutMs = timeoutMs;
  request.readTimeoutMs = timeoutMs;
  request.bodyCap = kMaxAnswerBytes;
  request.direct = true;
  // The body holds the secret: it goes to the address the user gave, never
  // to one a redirect names.
  request.followRedirects = false;
  request.cancel = cancel_;
  ST_URLRESPONSE response;
  const FetchResult fetched = FetchUrl(request, response, 0);
  if (!fetched) {
    // Because redirects are not followed, a 3xx reply arrives as a failed fetch and gets its own
    // message here.
    const bool redirect = fetched.status >= 300 && fetched.status < 400;
    return Result<Reply>::Failure(
        0, (redirect ? "aria2的地址要求转到别处，为保护密钥不跟随：" : "无法连接aria2：") +
               address_ + "（" + fetched.reason + "）");
  }
  // Any fetched reply, whatever its status, is returned for the caller to parse; the status serves
  // only in their error texts.
  return Result<Reply>::Success({std::move(response.body), fetched.status});
}

Result<> Aria2Client::Check() {
  const std::string token = Token();
  const std::string params = token.empty() ? "[]" : "[" + JsonString(token) + "]";
  const Result<Reply> answer = Call(Request("aria2.getVersion", params), kCheckTimeoutMs);
  if (!answer) return Result<>::Failure(answer.error, answer.reason);
  const std::optional<JsonValue> reply = ParseJson(answer->body);
  if (!reply || !reply->Is(JsonValue::Type::kObject)) {
    return Result<>::Failure(
        0, address_ + " 的回应不是aria2的（HTTP状态 " + std::to_string(answer->status) + "）");
  }
  if (const JsonValue* fault = reply->Member("error")) {
    std::string refusal = "aria2拒绝了请求：" + FaultText(*fault) + "（" + address_;
    // An "Unauthorized" fault gets a hint that depends on whether a secret was given at all.
    if (FaultText(*fault) == "Unauthorized") {
      refusal += secret_.empty() ? "，需要它的--rpc-secret密钥" : "，密钥与它的--rpc-secret不符";
    }
    refusal += "）";
    return Result<>::Failure(0, refusal);
  }
  const JsonValue* result = reply->Member("result");
  // Only a result object holding a string version counts as aria2 answering.
  const JsonValue* version = result ? result->Member("version") : nullptr;
  if (!version || !version->Is(JsonValue::Type::kString)) {
    return Result<>::Failure(0, address_ + " 的回应不是aria2的");
  }
  Trace("aria2 %s at %s", version->text.c_str(), address_.c_str());
  return Result<>::Success();
}

Aria2Answer Aria2Client::Add(const std::vector<Aria2Entry>& entries) {
  const std::string token = Token();
  // system.multicall takes one parameter, the array of call objects, hence the double brackets.
  // Each call carries the token in its own params, and an empty list sends "[[]]".
  std::string calls = "[[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) calls += ",";
    calls += AddCall(entries[i], token);
  }
  calls += "]]";
  const Result<Reply> reply = Call(Request("system.multicall", calls), kAnswerTimeoutMs);
  if (!reply) {
    Aria2Answer answer;
    // When the request never got an answer, every entry is left without a gid and the error is the
    // transport reason.
    answer.gids.assign(entries.size(), {});
    answer.error = reply.reason;
    return answer;
  }
  Aria2Answer answer = ReadAddAnswer(reply->body, reply->status, entries.size());
  // The address is added only to errors found while reading the reply; a transport reason already
  // names it.
  if (!answer.error.empty()) answer.error += "（" + address_ + "）";
  return answer;
}

}  // namespace bv
