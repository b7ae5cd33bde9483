#include "LoginProcess.h"

#include <unistd.h>
#include <QApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "QtText.h"
#include "TavrinDlg.h"
#include "WindowPlugin.h"

namespace bv {

namespace {

constexpr char kEndLine[] = "# end";
constexpr int kEndWaitMs = 5000;

// The text before the end line; none when the end line never came (the
// other process ended early).
std::optional<std::string_view> BeforeEnd(std::string_view text) {
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;
    if (text.substr(start, end - start) == kEndLine) return text.substr(0, start);
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

CLoginProcess::CLoginProcess(QString program, QString address, QString cookieFile, QWidget* parent)
    : QDialog(parent),
      program_(std::move(program)),
      address_(std::move(address)),
      cookieFile_(std::move(cookieFile)) {
  // A stand-in: Qt treats it as shown, nothing reaches the screen.
  setAttribute(Qt::WA_DontShowOnScreen);
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  connect(&process_, &QProcess::finished, this, [this] { Finished(); });
  connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) Finished();
  });
}

CLoginProcess::~CLoginProcess() {
  disconnect(&process_, nullptr, this, nullptr);
  EndProcess();
  if (started_ && !finished_) {
    finished_ = true;
    TakeIn();
  }
}

void CLoginProcess::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!started_) Start();
}

void CLoginProcess::Start() {
  started_ = true;
  handed_ = CookieStoreText();
  process_.start(program_, {QString::fromLatin1(kLoginWindowCommand), address_, cookieFile_});
  const std::string input = handed_ + kEndLine + '\n';
  process_.write(input.data(), static_cast<qint64>(input.size()));
  // The input stays open: its end asks the child to close.
}

void CLoginProcess::TakeIn() {
  const QByteArray output = process_.readAllStandardOutput();
  // Only a child that told its whole store has changed what it does not tell.
  if (const std::optional<std::string_view> returned = BeforeEnd(
          std::string_view(output.constData(), static_cast<std::size_t>(output.size())))) {
    TakeInCookieChanges(handed_, *returned);
  }
}

void CLoginProcess::Finished() {
  if (finished_) return;
  finished_ = true;
  TakeIn();
  const bool ended =
      process_.exitStatus() == QProcess::NormalExit && process_.error() != QProcess::FailedToStart;
  QDialog::done(ended ? process_.exitCode() : 0);
}

void CLoginProcess::EndProcess() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.closeWriteChannel();
  if (process_.waitForFinished(kEndWaitMs)) return;
  process_.terminate();
  if (!process_.waitForFinished(kEndWaitMs)) {
    process_.kill();
    process_.waitForFinished(kEndWaitMs);
  }
}

void CLoginProcess::done(int result) {
  if (started_ && !finished_) {
    // The child's own answer to the close (its window rejected) ends this.
    EndProcess();
    if (finished_) return;
  }
  QDialog::done(result);
}

WebLoginFactory ProcessWebLoginFactory(const QString& program) {
  return [program](const QString& address, QWidget* parent) -> QDialog* {
    QString cookieFile;
    if (auto* main = dynamic_cast<CTavrinDlg*>(parent)) {
      cookieFile = ToQString(main->State().dataDir) + QString::fromLatin1(kCookieFileName);
    }
    return new CLoginProcess(program, address, cookieFile, parent);
  };
}

int RunLoginProgram(int argc, char** argv, const QString& address, const QString& cookieFile) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("brisvane"));
  QApplication::setDesktopFileName(QStringLiteral("io.github.brisvane.Brisvane"));
  InstallQtTranslations(app);
  // The file first, then the window's cookies, which may be newer and hold
  // its session cookies.
  if (!cookieFile.isEmpty()) SetCookieFile(cookieFile.toStdString());
  std::string handed;
  for (std::string line; std::getline(std::cin, line) && line != kEndLine;) handed += line + '\n';
  AddCookieText(handed);
  int result = 0;
  if (QDialog* dialog = PluginWebLoginFactory()(address, nullptr)) {
    // The end of the input (the window asks, or has gone) closes the login
    // window as its close box does.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, dialog, [dialog, &input] {
      char buffer[256];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n > 0 || (n < 0 && errno == EINTR)) return;
      input.setEnabled(false);
      dialog->reject();
    });
    result = dialog->exec();
    delete dialog;
  }
  FlushCookies();
  const std::string text = CookieStoreText() + kEndLine + '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return result;
}

}  // namespace bv
