// Handing an item's pictures to aria2 instead of downloading them here: as an
// input file ("<item>.aria2", for `aria2c -i`) or over the JSON-RPC of an
// aria2 that runs on this machine or another. Either way every picture keeps
// the folder and the name a download here would give it, its alternative
// address (where it differs) is a second address of the same entry, the
// program's User-Agent is aria2's, the item page is its referrer, and aria2 is
// told never to replace an existing file.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MyCode/Result.h"
#include "delivery/DownProc.h"

namespace bv {

// One picture as aria2 takes it (UTF-8 throughout).
struct Aria2Entry {
  std::vector<std::string> uris;  // the address, then its alternative
  std::string dir;                // the folder, as aria2 sees it
  std::string out;                // the file name inside it
  std::string userAgent;          // the program's own
  std::string referer;            // the item page
  std::vector<std::string> headers;

  bool operator==(const Aria2Entry&) const = default;
};

// The entries of a batch, one per picture in order. `root` is the save folder
// (ending with "/"); a non-empty `aria2Dir` takes its place at the head of
// every folder below it, for an aria2 that sees the save folder elsewhere.
std::vector<Aria2Entry> Aria2Entries(const DownloadBatch& batch, std::u16string_view pageUrl,
                                     std::u16string_view root, std::string_view aria2Dir);

// aria2's input-file text of the entries: the addresses of an entry on one
// line separated by TAB, its options on the lines after it, each indented by
// one blank. Fails when a value holds a line break (or an address a TAB): the
// file has no way to quote them.
Result<std::string> Aria2InputText(const std::vector<Aria2Entry>& entries);

// Whether `address` can be an aria2 JSON-RPC address (an http, https, ws or
// wss address with a host and no blanks or control characters), and if not why.
Result<> CheckAria2Address(std::string_view address);

// The address requests go to: ws and wss become http and https (aria2 answers
// both on the same port), and an address without a path gets "/jsonrpc".
std::string Aria2Endpoint(std::string_view address);

// What aria2 made of a request to add pictures.
struct Aria2Answer {
  std::vector<std::string> gids;  // per entry: aria2's id for it, empty when not added
  std::string error;              // why not every entry was added; empty when all were
  std::size_t Accepted() const;
};

// Reads aria2's answer to a system.multicall of `count` aria2.addUri calls.
Aria2Answer ReadAddAnswer(std::string_view body, long status, std::size_t count);

// A running aria2 reached over JSON-RPC. Requests go straight to it, past any
// proxy: it is the user's own service.
class Aria2Client {
 public:
  Aria2Client(std::string address, std::string secret, const std::atomic<bool>* cancel = nullptr);

  // Asks aria2 for its version (within 15 s). Fails with one line that says
  // why it cannot be used (not reached, not aria2, secret refused).
  Result<> Check();

  // Adds one download per entry, all in one request.
  Aria2Answer Add(const std::vector<Aria2Entry>& entries);

 private:
  // An answer's body and HTTP status.
  struct Reply {
    std::string body;
    long status = 0;
  };
  // Sends one JSON-RPC request; its answer, or why there was none.
  Result<Reply> Call(const std::string& body, uint32_t timeoutMs);
  std::string Token() const;

  std::string address_;
  std::string endpoint_;
  std::string secret_;
  const std::atomic<bool>* cancel_;
};

}  // namespace bv
