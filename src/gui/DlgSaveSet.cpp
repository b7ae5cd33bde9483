#include "DlgSaveSet.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "QtText.h"
#include "model/Settings.h"

namespace bv {

namespace {

// The six texts in the order of CDlgSaveSet::edits_.
constexpr char16_t (NameRules::*kTextFields[6])[kNameRuleTextUnits] = {
    &NameRules::filePrefix, &NameRules::fileSuffix,   &NameRules::replaceFrom,
    &NameRules::replaceTo,  &NameRules::folderPrefix, &NameRules::folderSuffix,
};
constexpr int kTextIds[6] = {
    CDlgSaveSet::kFilePrefixEdit, CDlgSaveSet::kFileSuffixEdit,   CDlgSaveSet::kReplaceFromEdit,
    CDlgSaveSet::kReplaceToEdit,  CDlgSaveSet::kFolderPrefixEdit, CDlgSaveSet::kFolderSuffixEdit,
};

QLabel* Label(const QString& text, QWidget* parent) {
  return new QLabel(text, parent);
}

// A radio group over `choices`, the first standing for 0; a stored value
// that is none of them checks no radio.
QButtonGroup* RadioGroup(QWidget* parent, QHBoxLayout* row, int firstId,
                         std::initializer_list<const char16_t*> choices, uint8_t stored) {
  auto* group = new QButtonGroup(parent);
  int value = 0;
  for (const char16_t* choice : choices) {
    auto* radio = new QRadioButton(QString::fromUtf16(choice), parent);
    radio->setObjectName(QStringLiteral("radio%1").arg(firstId + value));
    group->addButton(radio, value);
    row->addWidget(radio);
    if (value == stored) radio->setChecked(true);
    ++value;
  }
  row->addStretch();
  return group;
}

}  // namespace

CDlgSaveSet::CDlgSaveSet(QWidget* parent, const NameRules& rules) : QDialog(parent), rules_(rules) {
  setWindowTitle(QStringLiteral("设置"));
  setModal(true);

  for (int i = 0; i < 6; ++i) {
    edits_[i] = new QLineEdit(ToQString(FixedText(rules.*kTextFields[i])), this);
    edits_[i]->setObjectName(QStringLiteral("edit%1").arg(kTextIds[i]));
    edits_[i]->setMinimumWidth(120);
  }

  auto* fileGroup = new QGroupBox(QStringLiteral("文件名"), this);
  auto* fileGrid = new QGridLayout(fileGroup);
  fileGrid->addWidget(Label(QStringLiteral("前缀"), fileGroup), 0, 0);
  fileGrid->addWidget(edits_[0], 0, 1);
  fileGrid->addWidget(Label(QStringLiteral("后缀"), fileGroup), 0, 2);
  fileGrid->addWidget(edits_[1], 0, 3);
  auto* fileRadios = new QHBoxLayout;
  fileBase_ = RadioGroup(fileGroup, fileRadios, kDescriptionRadio, {u"描述", u"序号", u"网址"},
                         rules.fileNameBase);
  fileGrid->addLayout(fileRadios, 1, 1, 1, 3);
  fileGrid->addWidget(edits_[2], 2, 1);
  fileGrid->addWidget(Label(QStringLiteral("替换为"), fileGroup), 2, 2);
  fileGrid->addWidget(edits_[3], 2, 3);

  auto* folderGroup = new QGroupBox(QStringLiteral("相册路径(相册名)"), this);
  auto* folderGrid = new QGridLayout(folderGroup);
  folderGrid->addWidget(Label(QStringLiteral("前缀"), folderGroup), 0, 0);
  folderGrid->addWidget(edits_[4], 0, 1);
  folderGrid->addWidget(Label(QStringLiteral("后缀"), folderGroup), 0, 2);
  folderGrid->addWidget(edits_[5], 0, 3);
  auto* folderRadios = new QHBoxLayout;
  folderBase_ = RadioGroup(folderGroup, folderRadios, kAlbumNameRadio, {u"相册名", u"无"},
                           rules.folderNameMode);
  folderGrid->addLayout(folderRadios, 1, 1, 1, 3);

  auto* link = new QLabel(QStringLiteral("<a href=\"#\">前后缀说明</a>"), this);
  link->setObjectName(QStringLiteral("link%1").arg(kHelpLink));
  link->setTextInteractionFlags(Qt::TextBrowserInteraction);
  connect(link, &QLabel::linkActivated, this, [this] { ShowHelp(); });

  auto* ok = new QPushButton(QStringLiteral("确 定"), this);
  ok->setObjectName(QStringLiteral("button%1").arg(kOkButton));
  ok->setDefault(true);
  ok->setAutoDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] { OnOk(); });

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(link);
  bottom->addStretch();
  bottom->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(fileGroup);
  layout->addWidget(folderGroup);
  layout->addLayout(bottom);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString CDlgSaveSet::HelpText() {
  return QStringLiteral(
             "前缀和后缀分别加在图片原来的文件名前面和后面。例如一张图片原名为“主图_1”，"
             "前缀不填、后缀填“_com”时，保存的文件名为“主图_1_com”。\n\n"
             "前缀填“www_”、后缀仍填“_com”时，保存的文件名为“www_主图_1_com”。\n\n") +
         QStringLiteral(
             "相册名那里前后缀一样\n同时，支持转义字符，当前后缀中含有转义字符时，"
             "程序会将转义字符转换为转义字符所表示的字符串\n") +
         QStringLiteral("转义字符如下（问号为英文的问号，相册名的转义字符只支持?1,?3,?9）：\n") +
         QStringLiteral(
             "?1:相册名称\n?2:图片在相册中的序号\n?3:相册在列表中的序号(格式为：1,2,3...)\n"
             "?4:未定义\n?5:未定义\n?6:选中的相册数\n?7:总共的相册数(选中的+未选中的)\n"
             "?9:相册在列表中的序号(格式为：0001,0002,0003...)");
}

void CDlgSaveSet::ShowHelp() {
  QMessageBox box(this);
  box.setWindowTitle(QStringLiteral("设置"));
  box.setIcon(QMessageBox::Information);
  box.setText(HelpText());
  box.exec();
}

void CDlgSaveSet::OnOk() {
  NameRules edited = rules_;
  for (int i = 0; i < 6; ++i) {
    const std::u16string text = FromQString(edits_[i]->text());
    SetFixedText(edited.*kTextFields[i], CutAtCharacter(text, kNameRuleTextLimit));
  }
  // A stored base that none of the radios stands for checks none of them and
  // is kept as it was.
  if (fileBase_->checkedId() >= 0)
    edited.fileNameBase = static_cast<uint8_t>(fileBase_->checkedId());
  if (folderBase_->checkedId() >= 0) {
    edited.folderNameMode = static_cast<uint8_t>(folderBase_->checkedId());
  }
  rules_ = edited;
  accept();
}

}  // namespace bv
