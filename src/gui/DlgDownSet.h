// The download settings dialog: threads, time-out and the smallest and
// largest picture kept, for one service kind. It edits a copy of the kind's
// record; the caller takes Params() and keeps it only when exec() accepted.
#pragma once

#include <QDialog>

#include "runs/AppState.h"

class QLineEdit;
class QPushButton;

namespace bv {

class CDlgDownSet : public QDialog {
  Q_OBJECT

 public:
  // Control ids of the four number boxes and the OK button; the widgets carry
  // them as object names ("edit1002", "button1023").
  static constexpr int kMinSizeEdit = 1000;
  static constexpr int kMaxSizeEdit = 1001;
  static constexpr int kThreadsEdit = 1002;
  static constexpr int kTimeoutEdit = 1003;
  static constexpr int kOkButton = 1023;

  CDlgDownSet(QWidget* parent, const DownloadParams& params);

  // The record as accepted; the one given until OK passes the check.
  const DownloadParams& Params() const { return params_; }

  QLineEdit* Edit(int id) const;

 private:
  // "确 定": reads the four boxes and closes only when the check passes.
  void OnOk();

  DownloadParams params_;
  QLineEdit* minSize_ = nullptr;
  QLineEdit* maxSize_ = nullptr;
  QLineEdit* threads_ = nullptr;
  QLineEdit* timeout_ = nullptr;
  QPushButton* ok_ = nullptr;
};

}  // namespace bv
