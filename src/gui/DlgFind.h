// The album search dialog: one small borderless window over the album list,
// in two modes.
//
// Find mode: a modeless tool window that stays open beside the main window
// and steps through the matching rows with "上一个" and "下一个"; while it is
// shown the grid selects one row per click. Made once, kept for the main
// window's lifetime.
//
// Filter mode: the same dialog run modally with the keyword box and "筛选"
// only; its keyword becomes the list's one-shot name filter.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace bv {

class CMyGridCtrl;
class CTavrinDlg;

class CDlgFind : public QDialog {
 public:
  enum class Mode { kFilter = 0, kFind = 1 };

  // Control ids of the dialog.
  static constexpr int kCloseButton = 1699;
  static constexpr int kKeywordEdit = 1639;
  static constexpr int kMatchCaseCheck = 1033;
  static constexpr int kWholeCellCheck = 1034;
  static constexpr int kPreviousButton = 1701;
  static constexpr int kNextButton = 1006;

  // Find mode, empty keyword, hidden.
  explicit CDlgFind(QWidget* parent = nullptr);

  Mode GetMode() const { return mode_; }
  // Find mode shows the case and whole-cell boxes and "上一个" and labels the
  // default button "下一个"; filter mode hides the three and labels it "筛选".
  void SetMode(Mode mode);
  void SetGrid(CMyGridCtrl* grid) { grid_ = grid; }

  // Find mode over `grid`: single-row selection on, shown and centred over
  // the parent window, the keyword box focused.
  void ShowFind(CMyGridCtrl& grid);

  // The trimmed keyword a confirmed filter-mode run leaves.
  const QString& FilterKeyword() const { return keyword_; }

  // "下一个" and "上一个": from the topmost selected row, wrapping round once.
  void FindNext();
  void FindPrevious();

  QWidget* Control(int id) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Find(bool forward);
  void OnNextOrFilter();
  void OnClose();

  Mode mode_ = Mode::kFind;
  QPointer<CMyGridCtrl> grid_;
  QString keyword_;
  QLabel* title_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  QLineEdit* keywordEdit_ = nullptr;
  QCheckBox* matchCase_ = nullptr;
  QCheckBox* wholeCell_ = nullptr;
  QPushButton* previous_ = nullptr;
  QPushButton* next_ = nullptr;
  // Dragging by hand, where the window system will not move the window.
  bool dragging_ = false;
  QPoint dragOffset_;
};

// Gives the main window its "查找" and "筛选" links and the find dialog's
// hide (called by the thumbnail switch and the close). The find dialog is
// made on the first "查找" and is a child of the main window.
void InstallFindDialog(CTavrinDlg& window);

// The main window's find dialog, or null before the first "查找".
CDlgFind* FindDialogOf(CTavrinDlg& window);

}  // namespace bv
