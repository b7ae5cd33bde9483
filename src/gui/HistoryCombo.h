// An editable combo box that remembers earlier entries and offers them while
// the user types: the address box and the save-folder box of the main window.
//
// Typing filters the remembered entries (case-insensitive substring) into a
// list under the box; the list opens when something matches and closes when
// nothing does or the text is emptied. The typed text and the caret stay as
// typed while the list is open, and the user keeps typing into the box. An
// entry holding kMarker is listed up to the marker while typing. The arrow
// button (or Alt+Down, F4) lists every entry as stored. Up/Down move through
// the list and show the entry in the box; Esc or a click elsewhere closes the
// list without a choice and puts the typed text and caret back. A click or
// Enter on an entry chooses it.
//
// Entries are listed and chosen with their case as stored: a lower-cased copy
// would name another folder or address on a case-sensitive system.
#pragma once

#include <QComboBox>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

class QListWidget;
class QListWidgetItem;

namespace bv {

class CHistoryCombo : public QComboBox {
  Q_OBJECT

 public:
  // Where an entry's shown part ends while the list is filtered.
  static constexpr char16_t kMarker[] = u"vek?!oxff";

  explicit CHistoryCombo(QWidget* parent = nullptr);

  // Appends an entry to the remembered ones (callers check for duplicates).
  void AddEntry(const QString& text);
  // Replaces the remembered entries, in list order.
  void SetEntries(const QStringList& entries);
  void SetEntries(const std::vector<std::u16string>& entries);
  const QStringList& Entries() const { return m_entries; }

  // Sets the box text from code: no userEdited, the list stays as it is.
  void SetText(const QString& text);
  QString Text() const;

  // The list under the box and what it shows now.
  bool IsListOpen() const;
  QStringList ListedEntries() const;
  QListWidget* List() const { return m_list; }

  // The entries of `entries` that `typed` filters in, cut at kMarker; empty
  // for an empty `typed`.
  static QStringList Filter(const QStringList& entries, const QString& typed);

  // The arrow button: lists every entry as stored.
  void showPopup() override;
  void hidePopup() override;

 signals:
  // The user changed the text (typing, pasting, deleting); never for text
  // set by code or by choosing an entry.
  void userEdited(const QString& text);
  // The user chose `entry` from the list; the box now holds it.
  void entryChosen(const QString& entry);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnTextEdited(const QString& text);
  void OpenList(const QStringList& shown);
  void CloseList();
  void Choose(const QListWidgetItem* item);
  void Highlight(int row);
  void RestoreTyped();

  QStringList m_entries;
  QListWidget* m_list = nullptr;
  // The text and caret as the user left them, put back when the list closes
  // without a choice after Up/Down showed an entry.
  QString m_typed;
  int m_typedCaret = 0;
  // Up/Down show an entry in the box in place of the typed text.
  bool m_previewing = false;
  bool m_choosing = false;
};

}  // namespace bv
