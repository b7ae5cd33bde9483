// The login browser in a process of its own. The window starts
// `brisvane --login-window ADDRESS COOKIEFILE`, which shows the browser
// (Qt WebEngine and the OpenGL context it shares), so the window itself never
// makes that context: it starts sooner and stays smaller.
//
// The two share cookies through the child's standard input and output, as
// the lines of a Netscape cookie file: the window hands over every cookie of
// its store (session cookies too), the child starts its store with them and
// the cookie file, and when its login window closes it writes the cookies
// it ended with, then "# end". The window takes in what the child set,
// changed or removed (a logout) since, unless the window changed the same
// cookie meanwhile, as a save takes in other runs' changes. The end of
// the child's input (the window asks, or has gone) closes its login window.
// The child also saves the cookie file as any run does, under its lock.
#pragma once

#include <QDialog>
#include <QProcess>
#include <QString>
#include <string>

#include "MyCode/CookieStore.h"
#include "WebLogin.h"

namespace bv {

// The window's stand-in for a login window in its own process. It never
// shows a window of its own: shown, it starts the process; the process's end
// ends it, with the login window's result as its own. Rejected or destroyed
// while the process runs, it asks the process to close its login window (it
// ends the child's input) and takes in its cookies.
class CLoginProcess final : public QDialog {
  Q_OBJECT

 public:
  CLoginProcess(QString program, QString address, QString cookieFile, QWidget* parent);
  ~CLoginProcess() override;
  CLoginProcess(const CLoginProcess&) = delete;
  CLoginProcess& operator=(const CLoginProcess&) = delete;

  void done(int result) override;

  // The child, for the tests.
  const QProcess& Process() const { return process_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Start();
  void Finished();
  // Takes in the cookies the child told.
  void TakeIn();
  // Ends the child if it still runs, waiting a little for it.
  void EndProcess();

  QString program_;
  QString address_;
  QString cookieFile_;
  QProcess process_;
  bool started_ = false;
  bool finished_ = false;
  std::string handed_;  // the store the child started with (CookieStoreText)
};

// Makes the stand-ins: `program` is the brisvane executable; the cookie file
// is the main window's (cookies.txt in its data folder).
WebLoginFactory ProcessWebLoginFactory(const QString& program);

// The child: runs the login window on `address`, its cookie store started
// from standard input and `cookieFile`, and writes the store to standard
// output when the window closes. Returns the window's result.
int RunLoginProgram(int argc, char** argv, const QString& address, const QString& cookieFile);

}  // namespace bv
