// The history combo box on real widgets (offscreen): filtering while typing,
// the list opening and closing, the caret and text kept, the arrow button,
// closing without a choice, choosing, and user edits told from code.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "HistoryCombo.h"

using bv::CHistoryCombo;

namespace {

const QString kShop = QStringLiteral("https://Shop123.taobao.com/search.htm");
const QString kFolder = QStringLiteral("D:/Pictures/淘宝店 Summer");
const QString kMarked = QStringLiteral("https://detail.tmall.com/item.htm?id=5vek?!oxffExtra");
const QString kMarkedShown = QStringLiteral("https://detail.tmall.com/item.htm?id=5");
const QString kMixed = QStringLiteral("/home/ann/Pics/ABCdef");

}  // namespace

class HistoryComboTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QWidget> m_window;
  CHistoryCombo* m_combo = nullptr;
  QLineEdit* m_other = nullptr;

  // Keys go where the application delivers them: to the open list (which
  // passes them on to the box) or else to the box itself.
  void Type(const QString& text) {
    for (const QChar c : text) {
      QWidget* target =
          m_combo->IsListOpen() ? static_cast<QWidget*>(m_combo->List()) : m_combo->lineEdit();
      // A key event with the character as its text, as an input method
      // delivers CJK (keyClicks takes Latin-1 only).
      QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
  }
  void Key(Qt::Key key) {
    QWidget* target =
        m_combo->IsListOpen() ? static_cast<QWidget*>(m_combo->List()) : m_combo->lineEdit();
    QTest::keyClick(target, key);
  }
  void ClickArrow() {
    QStyleOptionComboBox option;
    option.initFrom(m_combo);
    option.editable = true;
    option.subControls = QStyle::SC_All;
    const QRect arrow = m_combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                         QStyle::SC_ComboBoxArrow, m_combo);
    QTest::mouseClick(m_combo, Qt::LeftButton, {}, arrow.center());
  }

 private slots:
  void init() {
    m_window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(m_window.get());
    m_combo = new CHistoryCombo(m_window.get());
    m_other = new QLineEdit(m_window.get());
    layout->addWidget(m_combo);
    layout->addWidget(m_other);
    m_combo->SetEntries(QStringList{kShop, kFolder, kMarked, kMixed});
    m_window->resize(420, 120);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_combo->lineEdit()->setFocus();
  }
  void cleanup() {
    m_window.reset();
    m_combo = nullptr;
  }

  // Typing lists the entries holding the text ignoring case, with their case
  // as stored and cut at the marker; the box keeps exactly what was typed.
  void filter_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("lower matches mixed case") << "shop123" << QStringList{kShop};
    QTest::newRow("upper matches lower") << "TAOBAO" << QStringList{kShop};
    QTest::newRow("mixed matches mixed") << "abcDEF" << QStringList{kMixed};
    QTest::newRow("several, in order") << "https" << QStringList{kShop, kMarkedShown};
    QTest::newRow("cjk") << "淘宝" << QStringList{kFolder};
    QTest::newRow("cut at marker") << "TMALL" << QStringList{kMarkedShown};
    QTest::newRow("matched past the marker") << "extra" << QStringList{kMarkedShown};
    QTest::newRow("nothing matches") << "zzz" << QStringList{};
    QTest::newRow("matches then not") << "shopx" << QStringList{};
  }
  void filter() {
    QFETCH(QString, typed);
    QFETCH(QStringList, shown);
    Type(typed);
    QCOMPARE(m_combo->Text(), typed);
    QCOMPARE(m_combo->lineEdit()->cursorPosition(), typed.size());
    QCOMPARE(m_combo->IsListOpen(), !shown.isEmpty());
    if (!shown.isEmpty()) QCOMPARE(m_combo->ListedEntries(), shown);
    QCOMPARE(CHistoryCombo::Filter(m_combo->Entries(), typed), shown);
  }

  // The list follows every key: opens on a match, closes on none and on
  // emptied text, reopens when the text matches again.
  void openClose() {
    Type("sho");
    QVERIFY(m_combo->IsListOpen());
    Type("x");
    QVERIFY(!m_combo->IsListOpen());
    Key(Qt::Key_Backspace);
    QVERIFY(m_combo->IsListOpen());
    QCOMPARE(m_combo->ListedEntries(), QStringList{kShop});
    for (int i = 0; i < 3; ++i) Key(Qt::Key_Backspace);
    QCOMPARE(m_combo->Text(), QString());
    QVERIFY(!m_combo->IsListOpen());
  }

  // Caret movement and typing in the middle reach the box while the list is
  // open; text and caret stay where the user put them.
  void caretKeptWhileOpen() {
    Type("tm");
    QVERIFY(m_combo->IsListOpen());
    Type("ll");
    QVERIFY(!m_combo->IsListOpen());
    Key(Qt::Key_Left);
    Key(Qt::Key_Left);
    Type("a");
    QCOMPARE(m_combo->Text(), QStringLiteral("tmall"));
    QCOMPARE(m_combo->lineEdit()->cursorPosition(), 3);
    QVERIFY(m_combo->IsListOpen());
    Key(Qt::Key_Home);
    QCOMPARE(m_combo->lineEdit()->cursorPosition(), 0);
    QCOMPARE(m_combo->Text(), QStringLiteral("tmall"));
    QVERIFY(m_combo->IsListOpen());
  }

  // The arrow lists every entry as stored, marker and all, over any text.
  void arrowListsAll() {
    Type("淘宝");
    ClickArrow();
    QVERIFY(m_combo->IsListOpen());
    QCOMPARE(m_combo->ListedEntries(), (QStringList{kShop, kFolder, kMarked, kMixed}));
    // A short list shows every row without scrolling.
    QCOMPARE(m_combo->List()->verticalScrollBar()->maximum(), 0);
    QCOMPARE(m_combo->Text(), QStringLiteral("淘宝"));
  }

  // Closing without a choice puts back the typed text and caret, even after
  // Up/Down showed an entry in the box.
  void closeRestores_data() {
    QTest::addColumn<bool>("byEscape");
    QTest::addColumn<int>("downs");
    QTest::newRow("escape after highlight") << true << 2;
    QTest::newRow("click elsewhere after highlight") << false << 2;
    QTest::newRow("escape, caret moved, no highlight") << true << 0;
  }
  void closeRestores() {
    QFETCH(bool, byEscape);
    QFETCH(int, downs);
    QSignalSpy chosen(m_combo, &CHistoryCombo::entryChosen);
    Type("htt");
    Key(Qt::Key_Left);
    for (int i = 0; i < downs; ++i) Key(Qt::Key_Down);
    if (downs == 2) QCOMPARE(m_combo->Text(), kMarkedShown);
    if (byEscape) {
      Key(Qt::Key_Escape);
    } else {
      // Through the window system, which gives the press to the open list.
      QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, m_other->geometry().center());
    }
    QVERIFY(!m_combo->IsListOpen());
    QCOMPARE(m_combo->Text(), QStringLiteral("htt"));
    QCOMPARE(m_combo->lineEdit()->cursorPosition(), 2);
    QCOMPARE(chosen.count(), 0);
  }

  // A choice puts the entry as stored (case kept) into the box and reports
  // it once, as a choice and not as a user edit.
  void choose_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("byArrow");
    QTest::addColumn<int>("downs");
    QTest::addColumn<bool>("byClick");
    QTest::addColumn<QString>("entry");
    QTest::newRow("typed, enter") << "shop" << false << 1 << false << kShop;
    QTest::newRow("typed, click") << "def" << false << 0 << true << kMixed;
    QTest::newRow("typed, marker cut") << "TMALL" << false << 1 << false << kMarkedShown;
    QTest::newRow("arrow, enter") << "" << true << 2 << false << kFolder;
    QTest::newRow("arrow, click full entry") << "x" << true << 2 << true << kMarked;
  }
  void choose() {
    QFETCH(QString, typed);
    QFETCH(bool, byArrow);
    QFETCH(int, downs);
    QFETCH(bool, byClick);
    QFETCH(QString, entry);
    Type(typed);
    if (byArrow) ClickArrow();
    QVERIFY(m_combo->IsListOpen());
    QSignalSpy chosen(m_combo, &CHistoryCombo::entryChosen);
    QSignalSpy edited(m_combo, &CHistoryCombo::userEdited);
    if (byClick) {
      QListWidget* list = m_combo->List();
      const int row = static_cast<int>(m_combo->ListedEntries().indexOf(entry));
      QVERIFY(row >= 0);
      const QRect at = list->visualItemRect(list->item(row));
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at.center());
    } else {
      for (int i = 0; i < downs; ++i) Key(Qt::Key_Down);
      Key(Qt::Key_Return);
    }
    QVERIFY(!m_combo->IsListOpen());
    QCOMPARE(m_combo->Text(), entry);
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.at(0).at(0).toString(), entry);
    QCOMPARE(edited.count(), 0);
    QCOMPARE(m_combo->count(), 0);
  }

  // Enter with nothing highlighted closes the list and leaves the text.
  void enterWithoutHighlight() {
    QSignalSpy chosen(m_combo, &CHistoryCombo::entryChosen);
    Type("shop");
    Key(Qt::Key_Return);
    QVERIFY(!m_combo->IsListOpen());
    QCOMPARE(m_combo->Text(), QStringLiteral("shop"));
    QCOMPARE(chosen.count(), 0);
    QCOMPARE(m_combo->count(), 0);
  }

  // Each user edit is reported with the new text; text set by code is not,
  // and opens no list.
  void userEditsOnly() {
    QSignalSpy edited(m_combo, &CHistoryCombo::userEdited);
    Type("ta");
    Key(Qt::Key_Backspace);
    QCOMPARE(edited.count(), 3);
    QCOMPARE(edited.at(0).at(0).toString(), QStringLiteral("t"));
    QCOMPARE(edited.at(1).at(0).toString(), QStringLiteral("ta"));
    QCOMPARE(edited.at(2).at(0).toString(), QStringLiteral("t"));
    Key(Qt::Key_Escape);
    edited.clear();
    m_combo->SetText(kShop);
    m_combo->setEditText(QStringLiteral("taobao"));
    QCOMPARE(edited.count(), 0);
    QVERIFY(!m_combo->IsListOpen());
    QCOMPARE(m_combo->Text(), QStringLiteral("taobao"));
  }
};

QTEST_MAIN(HistoryComboTest)
#include "HistoryComboTest.moc"
