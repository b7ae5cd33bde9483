// Between the fetch engine (URLSource2.cpp) and the cookie store
// (CookieStore.cpp): both work on libcurl's process-wide share handle, whose
// cookie part is the store.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace bv {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// The share handle every fetch uses (made on first use; never freed).
CURLSH* SharedHandle();

// A fetch brought cookies: the store is held to its limits at once and saved
// soon.
void CookiesFetched();

}  // namespace bv
