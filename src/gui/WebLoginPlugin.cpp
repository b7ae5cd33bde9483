// The login plugin's entry point: the program loads this library at the
// first login, so Qt WebEngine is loaded only then. Everything else it uses
// (the cookie store above all) is the program's own, taken from the
// executable, so there is one cookie store in the process.
#include "DlgWebOpen.h"
#include "WebLogin.h"

extern "C" __attribute__((visibility("default"))) QDialog* brisvane_make_web_login(
    const QString& address, QWidget* parent) {
  return new bv::CDlgWebOpen(address, parent);
}
