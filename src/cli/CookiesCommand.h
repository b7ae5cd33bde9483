// "brisvane cookies": the cookie file of the data folder (cookies.txt) from
// the command line — the marketplaces' cookies taken from the user's own
// browser, the cookies listed without their values, or cleared.
#pragma once

namespace bv {

// Runs `import firefox|chromium [--profile DIR]`, `list [DOMAIN]` or
// `clear [DOMAIN]` (the arguments after "cookies") in the data folder, the
// current one. Returns the exit status: 0 done, 1 failed with a message,
// 2 a usage error.
int CookiesCommand(int argc, char** argv);

}  // namespace bv
