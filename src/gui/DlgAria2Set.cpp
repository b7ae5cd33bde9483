#include "DlgAria2Set.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "QtText.h"
#include "WindowInterface.h"
#include "delivery/Aria2.h"

namespace bv {

namespace {
// How often the window thread looks for the connection test's answer.
constexpr int kPollMs = 30;
}  // namespace

CDlgAria2Set::CDlgAria2Set(QWidget* parent, std::u16string dataDir)
    : QDialog(parent), dataDir_(std::move(dataDir)) {
  setWindowTitle(QStringLiteral("aria2设置"));
  setModal(true);
  const OwnSettings own = LoadOwnSettings(dataDir_);

  auto* intro = new QLabel(
      QStringLiteral(
          "填写后，下载的图片交给正在运行的aria2（本机或NAS）下载；留空则由本程序下载。"),
      this);
  intro->setWordWrap(true);

  rpc_ = new QLineEdit(QString::fromStdString(own.aria2Rpc), this);
  rpc_->setPlaceholderText(QStringLiteral("http://127.0.0.1:6800/jsonrpc"));
  rpc_->setMinimumWidth(320);
  secret_ = new QLineEdit(QString::fromStdString(own.aria2Secret), this);
  secret_->setEchoMode(QLineEdit::Password);
  dir_ = new QLineEdit(QString::fromStdString(own.aria2Dir), this);
  dir_->setPlaceholderText(QStringLiteral("留空表示与保存路径相同"));
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("RPC地址："), rpc_);
  form->addRow(QStringLiteral("密钥（rpc-secret）："), secret_);
  form->addRow(QStringLiteral("aria2看到的保存路径："), dir_);

  test_ = new QPushButton(QStringLiteral("测试连接"), this);
  test_->setAutoDefault(false);
  result_ = new QLabel(this);
  result_->setTextFormat(Qt::PlainText);
  result_->setWordWrap(true);
  result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* testRow = new QHBoxLayout;
  testRow->addWidget(test_);
  testRow->addWidget(result_, 1);

  ok_ = new QPushButton(QStringLiteral("确 定"), this);
  ok_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("取 消"), this);
  cancel_->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addLayout(form);
  layout->addLayout(testRow);
  layout->addLayout(buttons);

  connect(ok_, &QPushButton::clicked, this, [this] { OnOk(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(test_, &QPushButton::clicked, this, [this] { OnTest(); });
  poll_ = new QTimer(this);
  poll_->setInterval(kPollMs);
  connect(poll_, &QTimer::timeout, this, [this] { CollectTest(); });
  rpc_->setFocus();
}

CDlgAria2Set::~CDlgAria2Set() {
  StopTest();
}

void CDlgAria2Set::StopTest() {
  if (!worker_.joinable()) return;
  // The fetch ends at once when told to stop.
  stop_ = true;
  worker_.join();
}

void CDlgAria2Set::OnOk() {
  const struct {
    const char* key;
    QString value;
  } fields[] = {
      {"aria2-rpc", rpc_->text().trimmed()},
      {"aria2-secret", secret_->text()},
      {"aria2-dir", dir_->text().trimmed()},
  };
  // On the file as it is now: `brisvane set` may have changed other keys
  // meanwhile.
  std::string refused;
  bool valid = true;
  const WriteResult written = ChangeOwnSettings(dataDir_, [&](OwnSettings& own) {
    for (const auto& field : fields) {
      const Result<> set = SetOwnSetting(own, field.key, field.value.toStdString());
      valid = set.ok;
      if (!valid) {
        refused = set.reason;
        return false;
      }
    }
    return true;
  });
  if (!valid) {
    // The values stay in the boxes for correction; the file is untouched.
    QMessageBox::warning(this, ToQString(kMessageCaption),
                         QStringLiteral("设置有误：") + QString::fromStdString(refused));
    return;
  }
  if (!written) {
    QMessageBox::warning(this, ToQString(kMessageCaption),
                         QStringLiteral("设置未能保存：") + QString::fromStdString(written.reason));
    return;
  }
  accept();
}

void CDlgAria2Set::OnTest() {
  const std::string address = rpc_->text().trimmed().toStdString();
  if (address.empty()) {
    ShowTestResult(QStringLiteral("请先填写RPC地址"));
    return;
  }
  if (const Result<> usable = CheckAria2Address(address); !usable) {
    ShowTestResult(QString::fromStdString(usable.reason));
    return;
  }
  stop_ = false;
  test_->setEnabled(false);
  result_->setText(QStringLiteral("正在连接…"));
  worker_ = std::thread([this, address, secret = secret_->text().toStdString()] {
    Aria2Client client(address, secret, &stop_);
    Result<> usable = client.Check();
    const std::lock_guard lock(answerMutex_);
    answer_ = std::move(usable.reason);  // empty when aria2 answered
  });
  poll_->start();
}

void CDlgAria2Set::CollectTest() {
  std::optional<std::string> answer;
  {
    const std::lock_guard lock(answerMutex_);
    answer.swap(answer_);
  }
  if (!answer) return;
  poll_->stop();
  worker_.join();  // it has nothing left to do
  ShowTestResult(QString::fromStdString(*answer));
}

void CDlgAria2Set::ShowTestResult(const QString& problem) {
  test_->setEnabled(true);
  result_->setText(problem.isEmpty() ? QStringLiteral("连接成功")
                                     : QStringLiteral("连接失败：") + problem);
}

}  // namespace bv
