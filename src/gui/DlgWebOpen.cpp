/*
 * Runs an embedded browser dialog whose cookies are kept in step with the program's cookie store.
 * LoginProfile builds one profile for the process on its first call. It connects the profile's
 * cookie-added and cookie-removed signals to AddCookie and RemoveCookie through ToRecord, then
 * seeds the profile with every stored cookie through ToNetworkCookie. Each CDlgWebOpen puts its
 * view on a LoginPage in that profile and loads the address box through OpenTypedAddress. Both
 * done and the destructor flush the store.
 */
#include "DlgWebOpen.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkCookie>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "MyCode/CookieStore.h"
#include "MyCode/URLSource2.h"

namespace bv {

namespace {

// Space between the address box and the open button.
constexpr int kBoxToButton = 5;

// A leading dot marks a domain cookie: ".host.test" becomes domain "host.test" with
// includeSubdomains set. An empty path is stored as "/", and a session cookie is stored with
// expires 0.
CookieRecord ToRecord(const QNetworkCookie& cookie) {
  CookieRecord record;
  QString domain = cookie.domain();
  record.includeSubdomains = domain.startsWith(u'.');
  if (record.includeSubdomains) domain.remove(0, 1);
  record.domain = domain.toStdString();
  record.path = cookie.path().isEmpty() ? std::string("/") : cookie.path().toStdString();
  record.secure = cookie.isSecure();
  record.httpOnly = cookie.isHttpOnly();
  record.expires = cookie.isSessionCookie() ? 0 : cookie.expirationDate().toSecsSinceEpoch();
  record.name = cookie.name().toStdString();
  record.value = cookie.value().toStdString();
  return record;
}

// The cookie and the address it counts as set by: a host-only cookie has no
// domain of its own and takes its origin's host; a domain cookie's domain
// starts with a dot.
std::pair<QNetworkCookie, QUrl> ToNetworkCookie(const CookieRecord& record) {
  QNetworkCookie cookie(QByteArray::fromStdString(record.name),
                        QByteArray::fromStdString(record.value));
  const QString host = QString::fromStdString(record.domain);
  // A host-only record gets no domain here, so the store binds it to the origin's host below.
  if (record.includeSubdomains) cookie.setDomain(u'.' + host);
  cookie.setPath(QString::fromStdString(record.path));
  cookie.setSecure(record.secure);
  cookie.setHttpOnly(record.httpOnly);
  // Zero, which ToRecord writes for a session cookie, sets no expiry date, so the cookie stays a
  // session cookie.
  if (record.expires > 0) cookie.setExpirationDate(QDateTime::fromSecsSinceEpoch(record.expires));
  QUrl origin;
  origin.setScheme(record.secure ? QStringLiteral("https") : QStringLiteral("http"));
  origin.setHost(host);
  origin.setPath(QStringLiteral("/"));
  return {cookie, origin};
}

// Pages that a page opens (pop-ups, target="_blank") load in the same view.
class LoginPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  // Returning this page, rather than a new one, keeps a login flow that opens a window inside this
  // dialog's view.
  QWebEnginePage* createWindow(WebWindowType /*type*/) override { return this; }
};

}  // namespace

QWebEngineProfile* LoginProfile() {
  // The QPointer goes null if the profile is destroyed along with qApp, so a later call builds and
  // seeds a fresh profile instead of using a dangling one.
  static QPointer<QWebEngineProfile> profile;
  if (profile) return profile;
  // No storage name: off the record.
  profile = new QWebEngineProfile(qApp);
  QWebEngineCookieStore* store = profile->cookieStore();
  // The profile is the context object, so both connections end when the profile is destroyed.
  QObject::connect(store, &QWebEngineCookieStore::cookieAdded, profile,
                   [](const QNetworkCookie& cookie) { AddCookie(ToRecord(cookie)); });
  QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, profile,
                   [](const QNetworkCookie& cookie) { RemoveCookie(ToRecord(cookie)); });
  for (const CookieRecord& record : ListCookies()) {
    const auto [cookie, origin] = ToNetworkCookie(record);
    store->setCookie(cookie, origin);
  }
  return profile;
}

CDlgWebOpen::CDlgWebOpen(const QString& address, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("登录成功后手动关闭对话框"));
  setSizeGripEnabled(true);

  label_ = new QLabel(QStringLiteral("网址："), this);
  address_ = new QLineEdit(this);
  open_ = new QPushButton(QStringLiteral("打开"), this);
  open_->setDefault(true);
  open_->setAutoDefault(true);
  view_ = new QWebEngineView(this);
  // The page is parented to the view and goes with it, while the shared profile outlives every
  // dialog.
  view_->setPage(new LoginPage(LoginProfile(), view_));

  // The open button at the right edge, the box up to 5 px before it, the
  // browser filling the rest.
  auto* line = new QHBoxLayout;
  line->setContentsMargins(6, 4, 0, 4);
  line->setSpacing(0);
  line->addWidget(label_);
  line->addWidget(address_, 1);
  line->addSpacing(kBoxToButton);
  line->addWidget(open_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(line);
  layout->addWidget(view_, 1);
  resize(720, 600);

  connect(open_, &QPushButton::clicked, this, &CDlgWebOpen::OpenTypedAddress);
  connect(address_, &QLineEdit::returnPressed, this, &CDlgWebOpen::OpenTypedAddress);

  // With no address, the clipboard text is only offered for editing, and nothing loads until the
  // user opens it.
  if (address.isEmpty()) {
    address_->setText(QApplication::clipboard()->text());
  } else {
    address_->setText(address);
    OpenTypedAddress();
  }
}

CDlgWebOpen::~CDlgWebOpen() {
  FlushCookies();
}

void CDlgWebOpen::OpenTypedAddress() {
  const QString text = address_->text();
  QUrl url(text, QUrl::StrictMode);
  // Strict parsing is tried first so that a full address is kept as typed. Text without a scheme,
  // such as "host.test/a", falls back to the browser-style guess.
  if (!url.isValid() || url.scheme().isEmpty()) url = QUrl::fromUserInput(text);
  view_->load(url);
}

// The base class is closed first, then the store is flushed. The destructor flushes again for a
// dialog destroyed without going through done.
void CDlgWebOpen::done(int result) {
  QDialog::done(result);
  FlushCookies();
}

}  // namespace bv
