#include "TavrinDlg.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTranslator>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "AboutDlg.h"
#include "DlgFind.h"
#include "HistoryCombo.h"
#include "LoginProcess.h"
#include "MyCode/CookieStore.h"
#include "MyCode/EncipheredTexts.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/URLSource2.h"
#include "MyGridCtrl.h"
#include "QtText.h"
#include "SettingsDialogs.h"
#include "SplashWnd.h"
#include "WebLogin.h"
#include "WindowActions.h"
#include "WindowClose.h"
#include "model/Settings.h"
#include "runs/Drivers.h"
#include "sites/SourceRecognition.h"

namespace bv {
namespace {

// Clipboard texts this long or longer are not taken as an address.
constexpr qsizetype kClipboardAddressLimit = 200;

struct LoginPage {
  int command;
  const char* address;
};
constexpr LoginPage kLoginPages[] = {
    {cmd::kLoginQzone, "https://user.qzone.qq.com/"},
    {cmd::kLoginTencentWeibo, "https://t.qq.com/"},
    {cmd::kLoginBaidu, "https://passport.baidu.com/"},
    {cmd::kLoginNetease, "https://reg.163.com/"},
    {cmd::kLoginRenren, "http://www.renren.com/"},
    {cmd::kLoginYupoo, "https://www.yupoo.com/account/login/"},
    {cmd::kLoginMoko, "http://www.moko.cc/jsps/common/login.jsp?tourl=http://www.moko.cc/"},
    {cmd::kLoginWeibo, "https://weibo.com/login.php"},
    {cmd::kLoginTaobao, "https://login.taobao.com/member/login.jhtml"},
    {cmd::kLogin56, "http://www.56.com/login/"},
    {cmd::kLoginHupu, "https://passport.hupu.com/login"},
};

// A text link. Rich text fixes a link's colour when the text is set, so a
// disabled link would look like an enabled one: the text is set again with
// the colour of the state whenever the state or the palette changes.
class LinkLabel : public QLabel {
 public:
  LinkLabel(const QString& text, QWidget* parent) : QLabel(parent), text_(text) {
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    ShowText();
  }

 protected:
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) {
      ShowText();
    }
  }

 private:
  void ShowText() {
    // Greyed like the text of every other disabled control.
    const QColor colour = isEnabled() ? palette().color(QPalette::Active, QPalette::Link)
                                      : palette().color(QPalette::Disabled, QPalette::WindowText);
    setText(QStringLiteral("<a href=\"#\" style=\"color:%1\">%2</a>")
                .arg(colour.name(), text_.toHtmlEscaped()));
  }

  QString text_;
};

QLabel* MakeLink(const QString& text, QWidget* parent) {
  return new LinkLabel(text, parent);
}

QLabel* MakeStatusLine(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  // A long status text is cut at the window's edge instead of widening it.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label->setMinimumWidth(1);
  return label;
}

}  // namespace

QString LoginAddress(int command, const QString& qqNumber) {
  if (command == cmd::kLoginCustom) return ToQString(Message(MessageId::kHomePageUrl));
  for (const LoginPage& page : kLoginPages) {
    if (page.command != command) continue;
    QString address = QString::fromLatin1(page.address);
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (command == cmd::kLoginQzone && digits.match(qqNumber).hasMatch()) address += qqNumber;
    return address;
  }
  return {};
}

CTavrinDlg::CTavrinDlg(QWidget* parent) : QDialog(parent), state_(std::make_unique<AppState>()) {
  window_ = std::make_unique<CWidgetWindow>(this);
  events_ = std::make_unique<ControlEvents>(*window_);
  // The data folder is where the program was started; the grid's scratch
  // thumbnails go there, so it is known before the grid is made.
  state_->dataDir = FromUtf8(QDir::currentPath().toStdString());
  if (state_->dataDir.empty() || state_->dataDir.back() != u'/') state_->dataDir += u'/';
  state_->events = events_.get();

  setWindowTitle(QStringLiteral("Brisvane"));
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128}) {
    icon.addPixmap(QPixmap::fromImage(ProgramIconImage(size)));
  }
  setWindowIcon(icon);
  setAcceptDrops(true);
  setSizeGripEnabled(true);

  BuildControls();
  actions_ = std::make_unique<CWindowActions>(CWindowActions::Parts{
      .dialog = *this,
      .state = *state_,
      .window = *window_,
      .events = *events_,
      .grid = *grid_,
      .addressBox = *addressBox_,
      .savePathBox = *savePathBox_,
      .albumTypeBox = *albumTypeBox_,
      .thumbnailCheck = *thumbnailCheck_,
      .controls = controls_,
      .menu = commands_,
      .dialogs = dialogs_,
  });
  close_ = std::make_unique<CWindowClose>(*this, *state_, *window_, *grid_, dialogs_, splash_);
  BuildMenus();
  ShowDialogLinks();

  window_->SetNotificationHandler([this](int message, intptr_t wparam, intptr_t lparam) {
    return OnNotification(message, wparam, lparam);
  });
  window_->SetAlbumList(grid_->AlbumHooks());
  CWidgetWindow::OutcomeHandlers outcomes;
  outcomes.listFinished = [this](const ListOutcome& outcome) {
    actions_->ShowListOutcome(outcome);
  };
  outcomes.downloadFinished = [this](const DownloadOutcome& outcome) {
    actions_->ShowDownloadOutcome(outcome);
  };
  window_->SetOutcomeHandlers(std::move(outcomes));
  // The folder a finished download opens goes the way addresses go.
  window_->SetFolderOpener([this](const QString& path) { actions_->OpenFolder(path); });
}

CTavrinDlg::~CTavrinDlg() {
  // The state's workers end before the grid and the window go; the grid reads
  // the state, so it goes before the state.
  state_->Close();
  delete grid_;
  grid_ = nullptr;
  state_->events = nullptr;
  state_.reset();
}

void CTavrinDlg::Bind(int id, QWidget* widget) {
  controls_.insert(id, widget);
  window_->Bind(id, widget);
}

QWidget* CTavrinDlg::Control(int id) const {
  return controls_.value(id);
}

QAction* CTavrinDlg::Action(int command) const {
  return commands_.value(command);
}

void CTavrinDlg::BuildControls() {
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(10, 6, 10, 8);
  top->setSpacing(6);

  // The service, album type and address boxes with the get-list button.
  auto* addressRow = new QHBoxLayout;
  serviceBox_ = new QComboBox(this);
  serviceBox_->setMinimumContentsLength(8);
  serviceBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  albumTypeBox_ = new QComboBox(this);
  albumTypeBox_->setMinimumContentsLength(7);
  albumTypeBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  albumTypeBox_->hide();
  addressBox_ = new CHistoryCombo(this);
  addressBox_->setMinimumWidth(300);
  addressBox_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  getListButton_ = new QPushButton(QStringLiteral("获取相册"), this);
  getListButton_->setDefault(true);
  getListButton_->setMinimumWidth(90);
  addressRow->addWidget(serviceBox_);
  addressRow->addWidget(albumTypeBox_);
  addressRow->addWidget(addressBox_, 1);
  addressRow->addWidget(getListButton_);
  top->addLayout(addressRow);

  // The save folder with its two buttons, and the download button.
  auto* saveRow = new QHBoxLayout;
  auto* saveLabel = new QLabel(QStringLiteral("保存路径:"), this);
  savePathBox_ = new CHistoryCombo(this);
  savePathBox_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* chooseButton = new QPushButton(QStringLiteral("设置"), this);
  auto* openButton = new QPushButton(QStringLiteral("打开"), this);
  downloadButton_ = new QPushButton(QStringLiteral("下载"), this);
  downloadButton_->setEnabled(false);
  downloadButton_->setMinimumWidth(90);
  for (QPushButton* button : {chooseButton, openButton, downloadButton_}) {
    button->setAutoDefault(false);
  }
  getListButton_->setAutoDefault(false);
  saveRow->addWidget(saveLabel);
  saveRow->addWidget(savePathBox_, 1);
  saveRow->addWidget(chooseButton);
  saveRow->addWidget(openButton);
  saveRow->addWidget(downloadButton_);
  top->addLayout(saveRow);

  auto* notice = new QLabel(this);
  notice->setWordWrap(true);
  notice->setTextFormat(Qt::PlainText);
  top->addWidget(notice);

  // The album list and the controls under it.
  albumGroup_ = new QGroupBox(QStringLiteral("相册列表"), this);
  auto* albumLayout = new QVBoxLayout(albumGroup_);
  albumLayout->setContentsMargins(6, 6, 6, 6);
  // The check boxes first: the grid ticks "全选" as it lays itself out.
  selectAllCheck_ = new QCheckBox(QStringLiteral("全选"), albumGroup_);
  thumbnailCheck_ = new QCheckBox(QStringLiteral("预览图"), albumGroup_);
  CMyGridCtrl::Hooks hooks;
  hooks.setSelectAllCheck = [this](bool checked) {
    const QSignalBlocker quiet(selectAllCheck_);
    selectAllCheck_->setChecked(checked);
  };
  hooks.message = [this](std::u16string_view text) {
    window_->MessageBox(text, kMessageCaption, kMbOk | kMbIconWarning);
  };
  grid_ = new CMyGridCtrl(*state_, hooks, albumGroup_);
  grid_->setMinimumSize(600, 300);
  albumLayout->addWidget(grid_, 1);
  auto* gridRow = new QHBoxLayout;
  QLabel* findLink = MakeLink(QStringLiteral("查找"), albumGroup_);
  QLabel* filterLink = MakeLink(QStringLiteral("筛选"), albumGroup_);
  QLabel* exportLink = MakeLink(QStringLiteral("导出"), albumGroup_);
  gridRow->addWidget(selectAllCheck_);
  gridRow->addWidget(thumbnailCheck_);
  gridRow->addStretch(1);
  gridRow->addWidget(findLink);
  gridRow->addWidget(filterLink);
  gridRow->addWidget(exportLink);
  // Three links that exist for the program's interface but are never shown.
  QLabel* praise[3];
  for (QLabel*& link : praise) {
    link = MakeLink(QStringLiteral("好评"), albumGroup_);
    link->hide();
    gridRow->addWidget(link);
  }
  albumLayout->addLayout(gridRow);
  top->addWidget(albumGroup_, 1);

  // The two status lines; the home-page link at the right of the first.
  auto* statusRow = new QHBoxLayout;
  QLabel* status1 = MakeStatusLine(this);
  QLabel* homeLink = MakeLink(ToQString(Message(MessageId::kHomeLinkText)), this);
  homeLink->setEnabled(false);
  statusRow->addWidget(status1, 1);
  statusRow->addWidget(homeLink);
  top->addLayout(statusRow);
  QLabel* status2 = MakeStatusLine(this);
  top->addWidget(status2);

  Bind(ctl::kSavePathBox, savePathBox_);
  Bind(ctl::kAddressBox, addressBox_);
  Bind(ctl::kServiceBox, serviceBox_);
  Bind(ctl::kAlbumGrid, grid_);
  Bind(ctl::kGetListButton, getListButton_);
  Bind(ctl::kDownloadButton, downloadButton_);
  Bind(ctl::kStatusDetail, status2);
  Bind(ctl::kChooseFolderButton, chooseButton);
  Bind(ctl::kOpenFolderButton, openButton);
  Bind(ctl::kStatusLine, status1);
  Bind(ctl::kAlbumGroup, albumGroup_);
  Bind(ctl::kSelectAllCheck, selectAllCheck_);
  Bind(ctl::kNoticeLabel, notice);
  Bind(ctl::kThumbnailCheck, thumbnailCheck_);
  Bind(ctl::kPraiseLink1, praise[0]);
  Bind(ctl::kPraiseLink2, praise[1]);
  Bind(ctl::kPraiseLink3, praise[2]);
  Bind(ctl::kHomeLink, homeLink);
  Bind(ctl::kFindLink, findLink);
  Bind(ctl::kAlbumTypeBox, albumTypeBox_);
  Bind(ctl::kFilterLink, filterLink);
  Bind(ctl::kExportLink, exportLink);

  connect(getListButton_, &QPushButton::clicked, this,
          [this] { StartListAcquisition(*state_, *events_); });
  connect(downloadButton_, &QPushButton::clicked, this,
          [this] { StartDownloadRun(*state_, *events_); });
  connect(chooseButton, &QPushButton::clicked, this, [this] { actions_->ChooseSaveFolder(); });
  connect(openButton, &QPushButton::clicked, this, [this] { actions_->OpenSaveFolder(); });
  connect(selectAllCheck_, &QCheckBox::clicked, this,
          [this](bool checked) { grid_->SelectAllItems(checked); });
  connect(thumbnailCheck_, &QCheckBox::clicked, this,
          [this](bool checked) { actions_->ToggleThumbnailView(checked); });
  // Only what the user types or chooses is recognised, never text set by code.
  connect(addressBox_, &CHistoryCombo::userEdited, this,
          [this] { RecognizeService(*state_, *window_); });
  connect(addressBox_, &CHistoryCombo::entryChosen, this,
          [this] { RecognizeService(*state_, *window_); });
  connect(serviceBox_, &QComboBox::activated, this,
          [this] { OnServiceChanged(*state_, *window_); });
  connect(findLink, &QLabel::linkActivated, this, [this] {
    if (dialogs_.find) dialogs_.find();
  });
  connect(filterLink, &QLabel::linkActivated, this, [this] {
    if (dialogs_.filter) dialogs_.filter();
  });
  connect(exportLink, &QLabel::linkActivated, this, [this] { grid_->ExportWithDialog(); });
  connect(homeLink, &QLabel::linkActivated, this,
          [this] { actions_->OpenAddress(ToQString(Message(MessageId::kHomePageUrl))); });

  resize(860, 640);
}

QAction* CTavrinDlg::AddCommand(QMenu* menu, int command, const QString& text, bool checkable) {
  QAction* action = menu->addAction(text);
  action->setData(command);
  action->setCheckable(checkable);
  connect(action, &QAction::triggered, this, [this, command] { actions_->OnMenuCommand(command); });
  commands_.insert(command, action);
  return action;
}

void CTavrinDlg::BuildMenus() {
  menuBar_ = new QMenuBar(this);
  layout()->setMenuBar(menuBar_);

  QMenu* login = menuBar_->addMenu(QStringLiteral("登录"));
  AddCommand(login, cmd::kLoginMode1,
             QStringLiteral("登录方式1（如果登录失败，可勾选该项后再登录）"), true);
  login->addSeparator();
  AddCommand(login, cmd::kLoginQzone, QStringLiteral("QQ空间/QQ群"));
  AddCommand(login, cmd::kLoginTencentWeibo, QStringLiteral("腾讯微博（登录时勾上下次自动登录）"));
  AddCommand(login, cmd::kLoginBaidu, QStringLiteral("百度"));
  AddCommand(login, cmd::kLoginNetease, QStringLiteral("网易"));
  AddCommand(login, cmd::kLoginRenren, QStringLiteral("人人"));
  AddCommand(login, cmd::kLoginYupoo,
             QStringLiteral("又拍（下载器没弹窗提示你登录，就不要在这里登录）"));
  AddCommand(login, cmd::kLoginMoko, QStringLiteral("美空"));
  AddCommand(login, cmd::kLoginWeibo, QStringLiteral("新浪微博（登录时勾上下次自动登录）"));
  AddCommand(login, cmd::kLoginTaobao, QStringLiteral("淘宝（强烈建议用小号登录）"));
  AddCommand(login, cmd::kLogin56, QStringLiteral("56"));
  AddCommand(login, cmd::kLoginHupu, QStringLiteral("虎扑"));
  AddCommand(login, cmd::kLoginCustom, QStringLiteral("自定义登录"));
  login->addSeparator();
  QAction* importCookies = login->addAction(QStringLiteral("从浏览器导入Cookie…"));
  connect(importCookies, &QAction::triggered, this, [this] { actions_->OpenCookieImport(); });

  QMenu* settings = menuBar_->addMenu(QStringLiteral("设置"));
  AddCommand(settings, cmd::kDownloadSettings, QStringLiteral("下载参数设置"));
  AddCommand(settings, cmd::kNameSettings, QStringLiteral("文件名设置"));
  settings->addSeparator();
  AddCommand(settings, cmd::kThunderListOnly, QStringLiteral("只生成迅雷下载列表"), true);
  AddCommand(settings, cmd::kAria2ListOnly, QStringLiteral("只生成aria2下载列表"), true);
  AddCommand(settings, cmd::kNameListFile, QStringLiteral("生成图片原始名文件"), true);
  settings->addSeparator();
  AddCommand(settings, cmd::kFixOrder, QStringLiteral("修正图片顺序"), true);
  AddCommand(settings, cmd::kFixFormat, QStringLiteral("修正图片格式"), true);
  AddCommand(settings, cmd::kSkipDownloadedBefore, QStringLiteral("不下载以前下载过的图片"), true);
  AddCommand(settings, cmd::kOpenFolderWhenDone, QStringLiteral("下载完成后打开保存路径"), true);
  settings->addSeparator();
  AddCommand(settings, cmd::kMainPicturesOnly, QStringLiteral("只下载宝贝(商品)主图"), true);
  AddCommand(settings, cmd::kDescriptionPicturesOnly,
             QStringLiteral("只下载宝贝(商品)描述里的图片"), true);
  AddCommand(settings, cmd::kYupooLargePictures,
             QStringLiteral("又拍相册下载大图（不勾选为下载原图，下载原图速度更慢）"), true);
  settings->addSeparator();
  AddCommand(settings, cmd::kOriginalPictures,
             QStringLiteral("所有图片都下载原图（去掉缩略图后缀）"), true);
  AddCommand(settings, cmd::kManifest, QStringLiteral("生成商品清单（manifest.csv）"), true);
  AddCommand(settings, cmd::kFastMode, QStringLiteral("快速模式"), true);
  AddCommand(settings, cmd::kAria2Settings, QStringLiteral("aria2远程下载设置…"));

  QMenu* transfer = menuBar_->addMenu(QStringLiteral("导入/导出"));
  AddCommand(transfer, cmd::kImportDownloadFile, QStringLiteral("导入下载文件并开始下载"));
  transfer->addSeparator();
  AddCommand(transfer, cmd::kExportDownloadFile, QStringLiteral("导出下载文件"));
  AddCommand(transfer, cmd::kExportThunderList, QStringLiteral("导出迅雷下载列表"));
  transfer->addSeparator();
  AddCommand(transfer, cmd::kRetryFailed, QStringLiteral("重试失败的图片"));
  transfer->addSeparator();
  AddCommand(transfer, cmd::kHistory, QStringLiteral("历史记录…"));

  QMenu* tools = menuBar_->addMenu(QStringLiteral("辅助功能"));
  AddCommand(tools, cmd::kTools, QStringLiteral("文件处理"));
  tools->addSeparator();
  AddCommand(tools, cmd::kChangesOnly, QStringLiteral("只显示有变化的宝贝"), true);

  // A blank entry that keeps the help menu apart from the others.
  QAction* spacer = menuBar_->addAction(QString(13, u' '));
  spacer->setEnabled(false);

  QMenu* help = menuBar_->addMenu(QStringLiteral("帮助"));
  AddCommand(help, cmd::kHelp, QStringLiteral("使用说明"));
  AddCommand(help, cmd::kConsult, QStringLiteral("软件咨询"));
  AddCommand(help, cmd::kFeedback, QStringLiteral("问题反馈"));
  help->addSeparator();
  AddCommand(help, cmd::kAbout, QStringLiteral("版本信息"));

  for (QMenu* menu : {login, settings, transfer, tools, help}) {
    connect(menu, &QMenu::aboutToShow, this, [this] { actions_->UpdateMenuChecks(); });
  }
  actions_->UpdateMenuChecks();
}

void CTavrinDlg::SetDialogHooks(DialogHooks hooks) {
  dialogs_ = std::move(hooks);
  actions_->UpdateMenuChecks();
  ShowDialogLinks();
}

void CTavrinDlg::UpdateDialogHooks(const std::function<void(DialogHooks&)>& edit) {
  DialogHooks hooks = dialogs_;
  edit(hooks);
  SetDialogHooks(std::move(hooks));
}

void CTavrinDlg::ShowDialogLinks() {
  // A link whose dialog is not there is not shown at all: the list's busy
  // and idle states enable and disable the links, never show them.
  controls_.value(ctl::kFindLink)->setVisible(static_cast<bool>(dialogs_.find));
  controls_.value(ctl::kFilterLink)->setVisible(static_cast<bool>(dialogs_.filter));
}

void CTavrinDlg::SetUrlOpener(std::function<void(const QUrl&)> opener) {
  actions_->SetUrlOpener(std::move(opener));
}

void CTavrinDlg::SetFolderChooser(std::function<QString()> chooser) {
  actions_->SetFolderChooser(std::move(chooser));
}

void CTavrinDlg::SetCloseBound(std::chrono::milliseconds bound, std::function<void()> exitNow) {
  close_->SetBound(bound, std::move(exitNow));
}

void CTavrinDlg::OnMenuCommand(int command) {
  actions_->OnMenuCommand(command);
}

void CTavrinDlg::UpdateMenuChecks() {
  actions_->UpdateMenuChecks();
}

void CTavrinDlg::ChangeSettingsOrTell(const std::function<bool(SavedSettings&)>& change) {
  actions_->ChangeSettingsOrTell(change);
}

void CTavrinDlg::ChooseSaveFolder() {
  actions_->ChooseSaveFolder();
}

void CTavrinDlg::OpenSaveFolder() {
  actions_->OpenSaveFolder();
}

void CTavrinDlg::OnDropUrls(const QList<QUrl>& urls) {
  actions_->OnDropUrls(urls);
}

void CTavrinDlg::ToggleThumbnailView(bool checked) {
  actions_->ToggleThumbnailView(checked);
}

void CTavrinDlg::ApplyListFilter(const std::u16string& keyword) {
  actions_->ApplyListFilter(keyword);
}

void CTavrinDlg::Initialise() {
  state_->loginMode1 = true;
  window_->SetControlText(ctl::kNoticeLabel, Message(MessageId::kNoticeLabel));
  state_->thumbMode = false;
  grid_->BuildLayout();

  // An address on the clipboard goes into the address box.
  std::u16string clip = FromQString(QGuiApplication::clipboard()->text());
  TrimWhiteSpace(clip);
  if (!clip.empty() && clip.size() < static_cast<std::size_t>(kClipboardAddressLimit)) {
    addressBox_->SetText(ToQString(clip));
  }

  // A jar this program must not write over (another user's, unreadable) is
  // kept as it is; the user is told once, and this session's cookies stay in
  // memory.
  if (const WriteResult cookies = SetCookieFile(ToUtf8(state_->dataDir) + kCookieFileName);
      !cookies) {
    window_->SetControlText(ctl::kStatusDetail, u"登录信息不会保存：" + FromUtf8(cookies.reason));
  }
  savePathBox_->SetText(ToQString(DefaultSaveFolder(state_->dataDir)));
  LoadSavedSettings(*state_, *window_);
  std::u16string savedFolder;
  {
    std::lock_guard lock(state_->settingsMutex);
    savedFolder = FixedText(state_->saved.savePathHistory[0]);
  }
  if (!savedFolder.empty()) savePathBox_->SetText(ToQString(savedFolder));

  splash_ = SplashWnd::CreateMain(nullptr);
  splash_->setWindowTitle(QStringLiteral("Brisvane …"));
  splash_->Show();

  // What the start-up worker would do; it is quick, so the window thread does
  // it while the splash shows, and 1439 comes on the next turn of the loop.
  window_->SetComboItems(ctl::kServiceBox,
                         std::vector<std::u16string>(kServiceNames.begin(), kServiceNames.end()));
  serviceBox_->setCurrentIndex(static_cast<int>(kMarketplaceKind));
  RecognizeService(*state_, *window_);
  state_->ready = true;
  OnServiceChanged(*state_, *window_);
  QMetaObject::invokeMethod(
      this, [this] { OnNotification(kMsgStartupFinished, 0, 0); }, Qt::QueuedConnection);

  hide();
  controls_.value(ctl::kHomeLink)->setEnabled(true);
  // The marks of the settings just loaded, for whoever reads them before a
  // popup opens.
  actions_->UpdateMenuChecks();
}

intptr_t CTavrinDlg::OnNotification(int message, intptr_t /*wparam*/, intptr_t /*lparam*/) {
  switch (message) {
    case kMsgBatchFinished:
      return 1;
    case kMsgRunWebLogin:
      // Workers ask for a login through IMainWindow::RunWebLogin, which
      // carries its own copy of the address; the bare message has none.
      return 0;
    case kMsgStartupFinished:
      if (splash_) {
        SplashWnd* splash = splash_;
        connect(splash, &SplashWnd::hidden, splash, &QObject::deleteLater);
        splash->Hide();
      }
      if (!close_->Closing()) {
        show();
        activateWindow();
        addressBox_->setFocus();
      }
      state_->ready = true;
      return 0;
    default:
      return 0;
  }
}

void CTavrinDlg::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CTavrinDlg::dropEvent(QDropEvent* event) {
  actions_->OnDropUrls(event->mimeData()->urls());
  event->acceptProposedAction();
}

void CTavrinDlg::reject() {
  // Esc closes like the close box, asking first during a run.
  close();
}

void CTavrinDlg::closeEvent(QCloseEvent* event) {
  close_->OnCloseEvent(*event);
}

bool CTavrinDlg::Closing() const {
  return close_->Closing();
}

bool CTavrinDlg::Closed() const {
  return close_->Closed();
}

void InstallDialogs(CTavrinDlg& window) {
  InstallFindDialog(window);
  InstallSettingsDialogs(window);
  InstallWebLogin(window, ProcessWebLoginFactory(QCoreApplication::applicationFilePath()));
}

void InstallQtTranslations(QCoreApplication& app) {
  // The program speaks Chinese whatever the system's language, so Qt's own
  // buttons and dialogs do too. qt_zh_CN is the catalogue of Qt's modules.
  auto* translator = new QTranslator(&app);
  if (translator->load(QStringLiteral("qt_zh_CN"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
  } else {
    delete translator;
  }
}

int RunWindowProgram(int argc, char** argv) {
  // Without a display Qt would abort; say what to do instead.
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
    std::fprintf(stderr,
                 "brisvane: no display to open the window on; use a command (brisvane --help)\n");
    return 2;
  }
  // The login browser runs in a process of its own, so this one makes no
  // OpenGL context for it.
  QApplication app(argc, argv);
  // Two slow parts of the start run on threads of their own while the window
  // is made: the first picture Qt reads from a file (the menu bar's extension
  // arrow) loads every image-format plugin, and the splash's picture loads
  // its fonts.
  std::jthread imagePlugins([] { QImageReader::supportedImageFormats(); });
  SplashWnd::PaintMainAhead();
  QApplication::setApplicationName(QStringLiteral("brisvane"));
  QApplication::setApplicationVersion(QStringLiteral(BRISVANE_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("io.github.brisvane.Brisvane"));
  QApplication::setQuitOnLastWindowClosed(false);
  InstallQtTranslations(app);
  CTavrinDlg dialog;
  InstallDialogs(dialog);
  QObject::connect(&dialog, &QDialog::finished, &app, &QCoreApplication::quit);
  dialog.Initialise();
  return QApplication::exec();
}

}  // namespace bv
