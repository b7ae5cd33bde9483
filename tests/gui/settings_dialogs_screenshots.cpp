// Writes PNG pictures of the settings dialogs (the aria2 one after a failed
// connection test) and the name-rule help box into the folder given (docs/screenshots by default):
//
//   xvfb-run -a build/tests/gui/settings_dialogs_screenshots docs/screenshots
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "DlgAria2Set.h"
#include "DlgDownSet.h"
#include "DlgSaveSet.h"
#include "runs/AppState.h"

namespace {

// Shows the widget and runs 20 rounds of pending events so layout and painting can settle. It then
// grabs the widget to a PNG, prints whether that worked, and returns the result.
bool Save(QWidget& widget, const QString& file) {
  widget.show();
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  const bool saved = widget.grab().save(file);
  std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(file));
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : "docs/screenshots";
  QDir().mkpath(folder);

  bv::DownloadParams params{0, 2048, 5, 30};
  bv::CDlgDownSet down(nullptr, params);
  bool ok = Save(down, folder + "/download-settings.png");
  down.hide();

  bv::NameRules rules;
  // The whole struct is zeroed first, so every rule not set below starts empty.
  std::memset(&rules, 0, sizeof rules);
  bv::SetFixedText(rules.filePrefix, u"?2_");
  bv::SetFixedText(rules.fileSuffix, u"_com");
  bv::SetFixedText(rules.replaceFrom, u"包邮");
  bv::SetFixedText(rules.folderPrefix, u"?9_");
  rules.fileNameBase = bv::kNameFromDescription;
  bv::CDlgSaveSet names(nullptr, rules);
  // Save comes before && ok, so every picture is still attempted after an earlier one failed.
  ok = Save(names, folder + "/name-settings.png") && ok;
  names.hide();

  QMessageBox help;
  help.setWindowTitle(QStringLiteral("设置"));
  help.setIcon(QMessageBox::Information);
  help.setText(bv::CDlgSaveSet::HelpText());
  ok = Save(help, folder + "/name-settings-help.png") && ok;
  help.hide();

  // Filled in, after a test against a port where no aria2 listens.
  QTemporaryDir data;
  // QTemporaryDir deletes the folder when data goes out of scope at the end of main. The dialog
  // receives the path with a trailing slash added.
  bv::CDlgAria2Set aria2(nullptr, data.path().toStdU16String() + u"/");
  aria2.RpcEdit()->setText(QStringLiteral("http://127.0.0.1:1/jsonrpc"));
  aria2.SecretEdit()->setText(QStringLiteral("secret"));
  aria2.DirEdit()->setText(QStringLiteral("/volume1/图片/五号店"));
  aria2.show();
  aria2.TestButton()->click();
  QElapsedTimer waited;
  waited.start();
  // The click starts the connection test. Testing() stays true until the test ends, and the wait
  // gives up after 20000 ms.
  while (aria2.Testing() && waited.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // If the test is still running after the wait, the picture is skipped and the run counts as
  // failed.
  ok = !aria2.Testing() && Save(aria2, folder + "/aria2-settings.png") && ok;
  // The exit status is 1 if any of the four pictures failed.
  return ok ? 0 : 1;
}
