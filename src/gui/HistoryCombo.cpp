#include "HistoryCombo.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>

#include "QtText.h"

namespace bv {

namespace {

// Rows the list shows before it scrolls.
constexpr int kVisibleRows = 10;

}  // namespace

CHistoryCombo::CHistoryCombo(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  // The box's own item model stays empty: Enter must not add the text to
  // it, and the default completer would complete from it.
  setInsertPolicy(QComboBox::NoInsert);
  lineEdit()->setCompleter(nullptr);
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);

  // The list is a popup that never takes the focus: keys reaching it go on
  // to the box, so the user keeps typing while it is open.
  m_list = new QListWidget(this);
  m_list->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
  m_list->setFocusPolicy(Qt::NoFocus);
  m_list->setFocusProxy(lineEdit());
  m_list->setAttribute(Qt::WA_InputMethodEnabled);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setMouseTracking(true);
  m_list->installEventFilter(this);
  connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { Choose(item); });

  connect(lineEdit(), &QLineEdit::textEdited, this, &CHistoryCombo::OnTextEdited);
}

void CHistoryCombo::AddEntry(const QString& text) {
  m_entries.append(text);
}

void CHistoryCombo::SetEntries(const QStringList& entries) {
  m_entries = entries;
}

void CHistoryCombo::SetEntries(const std::vector<std::u16string>& entries) {
  m_entries.clear();
  for (const std::u16string& entry : entries) m_entries.append(ToQString(entry));
}

void CHistoryCombo::SetText(const QString& text) {
  lineEdit()->setText(text);
  m_typed = text;
  m_typedCaret = lineEdit()->cursorPosition();
}

QString CHistoryCombo::Text() const {
  return lineEdit()->text();
}

bool CHistoryCombo::IsListOpen() const {
  return m_list->isVisible();
}

QStringList CHistoryCombo::ListedEntries() const {
  QStringList shown;
  for (int row = 0; row < m_list->count(); ++row) shown.append(m_list->item(row)->text());
  return shown;
}

QStringList CHistoryCombo::Filter(const QStringList& entries, const QString& typed) {
  QStringList shown;
  if (typed.isEmpty()) return shown;
  const QString marker = QString::fromUtf16(kMarker);
  for (const QString& entry : entries) {
    // The whole entry is matched; only the part before the marker is shown.
    if (!entry.contains(typed, Qt::CaseInsensitive)) continue;
    const qsizetype cut = entry.indexOf(marker, 0, Qt::CaseInsensitive);
    shown.append(cut < 0 ? entry : entry.left(cut));
  }
  return shown;
}

void CHistoryCombo::OnTextEdited(const QString& text) {
  // An edit over a shown entry makes the result the user's own text.
  m_previewing = false;
  m_typed = text;
  m_typedCaret = lineEdit()->cursorPosition();
  const QStringList shown = Filter(m_entries, text);
  if (shown.isEmpty())
    CloseList();
  else
    OpenList(shown);
  emit userEdited(text);
}

void CHistoryCombo::showPopup() {
  if (m_entries.isEmpty()) return;
  if (m_previewing) RestoreTyped();
  m_previewing = false;
  m_typed = Text();
  m_typedCaret = lineEdit()->cursorPosition();
  OpenList(m_entries);
}

void CHistoryCombo::hidePopup() {
  CloseList();
}

void CHistoryCombo::OpenList(const QStringList& shown) {
  m_list->clear();
  m_list->addItems(shown);
  m_list->setCurrentRow(-1);
  m_list->clearSelection();

  // Under the box, as wide as the box or the widest entry, within the screen;
  // up to kVisibleRows rows without scrolling.
  m_list->ensurePolished();
  const QMargins margins = m_list->contentsMargins();
  // Rows differ in height where a fallback font draws CJK.
  const int rows = std::min<int>(kVisibleRows, static_cast<int>(shown.size()));
  int rowsHeight = 0;
  for (int row = 0; row < rows; ++row) rowsHeight += std::max(1, m_list->sizeHintForRow(row));
  const int scrollBar =
      shown.size() > kVisibleRows ? m_list->verticalScrollBar()->sizeHint().width() : 0;
  int width = std::max(this->width(),
                       m_list->sizeHintForColumn(0) + margins.left() + margins.right() + scrollBar);
  const int height = rowsHeight + margins.top() + margins.bottom();
  QPoint at = mapToGlobal(QPoint(0, this->height()));
  if (const QScreen* where = screen()) {
    const QRect room = where->availableGeometry();
    width = std::min(width, room.width());
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - width + 1)));
  }
  m_list->setGeometry(QRect(at, QSize(width, height)));
  if (!m_list->isVisible()) m_list->show();
}

void CHistoryCombo::CloseList() {
  if (m_list->isVisible()) m_list->hide();
}

void CHistoryCombo::Choose(const QListWidgetItem* item) {
  if (!item) return;
  const QString entry = item->text();
  m_choosing = true;
  CloseList();
  m_choosing = false;
  SetText(entry);
  emit entryChosen(entry);
}

void CHistoryCombo::Highlight(int row) {
  if (!m_previewing) {
    // The caret may have moved since the last edit.
    m_typedCaret = lineEdit()->cursorPosition();
    m_previewing = true;
  }
  m_list->setCurrentRow(row);
  // The highlighted entry shows in the box until the list closes.
  if (const QListWidgetItem* item = m_list->currentItem()) lineEdit()->setText(item->text());
}

void CHistoryCombo::RestoreTyped() {
  lineEdit()->setText(m_typed);
  lineEdit()->setCursorPosition(m_typedCaret);
}

bool CHistoryCombo::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_list) return QComboBox::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Hide:
      // Esc, a click elsewhere, or the text matching nothing: no choice.
      if (m_previewing && !m_choosing) RestoreTyped();
      m_previewing = false;
      return false;
    case QEvent::InputMethod:  // CJK typed through an input method
    case QEvent::InputMethodQuery:
    case QEvent::ShortcutOverride:
    case QEvent::KeyRelease:
      QApplication::sendEvent(lineEdit(), event);
      return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      // Presses on the rows go to the viewport; one that reaches the list
      // itself is outside it. A scroll area takes no mouse press of its own,
      // so the popup would stay open and swallow every click: close it here.
      const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      if (m_list->rect().contains(m_list->mapFromGlobal(at))) return false;
      // A press on the box itself (its arrow included) only closes the list;
      // anywhere else it goes on to what is under the mouse.
      m_list->setAttribute(Qt::WA_NoMouseReplay, rect().contains(mapFromGlobal(at)));
      CloseList();
      return true;
    }
    case QEvent::KeyPress:
      break;
    default:
      return false;
  }
  auto* key = static_cast<QKeyEvent*>(event);
  const int rows = m_list->count();
  const int row = m_list->currentRow();
  const int page = std::max(1, kVisibleRows - 1);
  switch (key->key()) {
    case Qt::Key_Down:
      if (key->modifiers() & Qt::AltModifier) {
        CloseList();
        return true;
      }
      Highlight(std::min(rows - 1, row + 1));
      return true;
    case Qt::Key_Up:
      if (key->modifiers() & Qt::AltModifier) {
        CloseList();
        return true;
      }
      Highlight(std::max(0, row - 1));
      return true;
    case Qt::Key_PageDown:
      Highlight(std::min(rows - 1, row + page));
      return true;
    case Qt::Key_PageUp:
      Highlight(std::max(0, row - page));
      return true;
    case Qt::Key_F4:
    case Qt::Key_Escape:
      CloseList();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (const QListWidgetItem* item = m_list->currentItem()) {
        Choose(item);
        return true;
      }
      CloseList();
      break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      CloseList();
      break;
    default:
      break;
  }
  // Everything else is typing, editing or caret movement for the box.
  QApplication::sendEvent(lineEdit(), event);
  return true;
}

}  // namespace bv
