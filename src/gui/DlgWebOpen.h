// The web login view: an address line over an embedded browser. The user
// logs in to a service there and closes the window; the browser's cookies go
// into the program's own cookie store as they change, so the fetches that
// follow are logged in too.
//
// All browsers of the process share one off-the-record profile, made at the
// first login and seeded from the cookie store; nothing is kept by the
// browser itself, cookies.txt is the only record.
//
// The program loads this part (and Qt WebEngine with it) only at the first
// login, from a plugin (WebLoginPlugin.cpp); the tests link it directly.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QWebEngineProfile;
class QWebEngineView;

namespace bv {

// The process's login profile, made (and seeded from the cookie store) on
// the first call; its cookie changes are copied into the store.
QWebEngineProfile* LoginProfile();

class CDlgWebOpen : public QDialog {
  Q_OBJECT

 public:
  // With an address, loads it at once; without, shows the clipboard's text
  // in the address box and loads nothing.
  explicit CDlgWebOpen(const QString& address, QWidget* parent = nullptr);
  ~CDlgWebOpen() override;

  // "打开": loads the address box's text as typed (an address without a
  // scheme is read as a browser would).
  void OpenTypedAddress();

  QLineEdit* AddressBox() const { return address_; }
  QPushButton* OpenButton() const { return open_; }
  QWebEngineView* View() const { return view_; }

  void done(int result) override;

 private:
  QLabel* label_ = nullptr;
  QLineEdit* address_ = nullptr;
  QPushButton* open_ = nullptr;
  QWebEngineView* view_ = nullptr;
};

}  // namespace bv
