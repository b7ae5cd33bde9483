// Between the fetch engine (URLSource2.cpp) and the cookie store
// (CookieStore.cpp): both work on libcurl's process-wide share handle, whose
// cookie part is the store.
#pragma once

#include <curl/curl.h>

namespace bv {

// The share handle every fetch uses (made on first use; never freed).
CURLSH* SharedHandle();

// A fetch brought cookies: the store is held to its limits at once and saved
// soon.
void CookiesFetched();

}  // namespace bv
