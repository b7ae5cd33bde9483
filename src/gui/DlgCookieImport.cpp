#include "DlgCookieImport.h"

#include <QButtonGroup>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <string>
#include <utility>

namespace bv {

CDlgCookieImport::CDlgCookieImport(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("从浏览器导入Cookie"));
  setModal(true);

  auto* intro = new QLabel(QStringLiteral("在浏览器里登录淘宝、天猫或1688，或通过了它们的验证后，"
                                          "把浏览器的Cookie导入到这里，下载时就会带上。"
                                          "浏览器开着也可以导入。"),
                           this);
  intro->setWordWrap(true);

  firefox_ = new QRadioButton(QStringLiteral("Firefox"), this);
  chromium_ = new QRadioButton(QStringLiteral("Chromium / Chrome"), this);
  firefox_->setChecked(true);
  auto* browsers = new QButtonGroup(this);
  browsers->addButton(firefox_);
  browsers->addButton(chromium_);
  auto* browserRow = new QHBoxLayout;
  browserRow->addWidget(firefox_);
  browserRow->addWidget(chromium_);
  browserRow->addStretch();

  profile_ = new QLineEdit(this);
  profile_->setPlaceholderText(QStringLiteral("留空则使用浏览器的默认配置"));
  profile_->setMinimumWidth(300);
  browse_ = new QPushButton(QStringLiteral("浏览…"), this);
  browse_->setAutoDefault(false);
  auto* profileRow = new QHBoxLayout;
  profileRow->addWidget(profile_, 1);
  profileRow->addWidget(browse_);

  auto* form = new QGridLayout;
  form->addWidget(new QLabel(QStringLiteral("浏览器："), this), 0, 0);
  form->addLayout(browserRow, 0, 1);
  form->addWidget(new QLabel(QStringLiteral("配置文件夹："), this), 1, 0);
  form->addLayout(profileRow, 1, 1);
  form->setColumnStretch(1, 1);

  result_ = new QLabel(this);
  result_->setTextFormat(Qt::PlainText);
  result_->setWordWrap(true);
  result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  result_->setMinimumHeight(result_->fontMetrics().lineSpacing() * 2);

  import_ = new QPushButton(QStringLiteral("导 入"), this);
  import_->setDefault(true);
  close_ = new QPushButton(QStringLiteral("关 闭"), this);
  close_->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(import_);
  buttons->addWidget(close_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addLayout(form);
  layout->addWidget(result_);
  layout->addLayout(buttons);

  chooseFolder_ = [this](const QString& start) {
    return QFileDialog::getExistingDirectory(this, QStringLiteral("选择浏览器的配置文件夹"), start);
  };
  connect(browse_, &QPushButton::clicked, this, [this] { OnBrowse(); });
  connect(import_, &QPushButton::clicked, this, [this] { OnImport(); });
  connect(close_, &QPushButton::clicked, this, &CDlgCookieImport::reject);
  resize(sizeHint().expandedTo(QSize(480, 0)));
}

CDlgCookieImport::~CDlgCookieImport() {
  // Only reached once the import has ended (the dialog cannot close before),
  // or when the program itself goes away.
  if (worker_.joinable()) worker_.join();
}

void CDlgCookieImport::SetFolderChooser(std::function<QString(const QString&)> chooser) {
  chooseFolder_ = std::move(chooser);
}

void CDlgCookieImport::reject() {
  if (Importing()) return;
  QDialog::reject();
}

Browser CDlgCookieImport::Chosen() const {
  return chromium_->isChecked() ? Browser::kChromium : Browser::kFirefox;
}

void CDlgCookieImport::OnBrowse() {
  // Where the chosen browser keeps its profiles, when it is there.
  QString start = profile_->text().trimmed();
  if (start.isEmpty()) {
    start =
        QDir::homePath() + (Chosen() == Browser::kFirefox ? QStringLiteral("/.mozilla/firefox")
                                                          : QStringLiteral("/.config/chromium"));
    if (!QDir(start).exists()) start = QDir::homePath();
  }
  const QString chosen = chooseFolder_ ? chooseFolder_(start) : QString();
  if (!chosen.isEmpty()) profile_->setText(chosen);
}

void CDlgCookieImport::OnImport() {
  if (Importing()) return;
  const Browser browser = Chosen();
  const std::string profile = profile_->text().trimmed().toStdString();
  import_->setEnabled(false);
  close_->setEnabled(false);
  result_->setText(QStringLiteral("正在导入…"));
  worker_ = std::thread([this, browser, profile] {
    Result<ImportReport> imported = ImportBrowserCookies(browser, profile);
    // Queued to the window thread; dropped if the dialog is gone by then.
    QMetaObject::invokeMethod(
        this, [this, browser, imported = std::move(imported)] { ShowResult(browser, imported); },
        Qt::QueuedConnection);
  });
}

void CDlgCookieImport::ShowResult(Browser browser, const Result<ImportReport>& imported) {
  worker_.join();  // it has nothing left to do
  import_->setEnabled(true);
  close_->setEnabled(true);
  result_->setText(QString::fromStdString(imported ? DescribeImport(browser, *imported)
                                                   : "导入失败：" + imported.reason));
  // A long result wraps onto more lines than the dialog has room for: it
  // grows, at its width, until the whole text shows.
  layout()->activate();
  const int needed = layout()->totalHeightForWidth(width());
  if (needed > height()) resize(width(), needed);
}

}  // namespace bv
