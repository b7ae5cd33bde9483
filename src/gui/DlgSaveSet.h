// The file-name settings dialog: prefix and suffix of picture names and their
// base, a replacement in names, and prefix, suffix and base of the item
// folder, for one service kind. It edits a copy of the kind's record; the
// caller takes Rules() and keeps it only when exec() accepted.
#pragma once

#include <QDialog>
#include <QString>

#include "runs/AppState.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;

namespace bv {

class CDlgSaveSet : public QDialog {
  Q_OBJECT

 public:
  // Control ids; the widgets carry them as object names ("edit1000",
  // "radio1018", "link1010", "button1023").
  static constexpr int kFilePrefixEdit = 1000;
  static constexpr int kFileSuffixEdit = 1001;
  static constexpr int kFolderPrefixEdit = 1002;
  static constexpr int kFolderSuffixEdit = 1003;
  static constexpr int kReplaceFromEdit = 1021;
  static constexpr int kReplaceToEdit = 1022;
  static constexpr int kDescriptionRadio = 1016;  // then 1017 序号, 1018 网址
  static constexpr int kAlbumNameRadio = 1019;    // then 1020 无
  static constexpr int kHelpLink = 1010;
  static constexpr int kOkButton = 1023;

  CDlgSaveSet(QWidget* parent, const NameRules& rules);

  // The record as accepted; the one given until OK.
  const NameRules& Rules() const { return rules_; }

  // The text the link "前后缀说明" shows.
  static QString HelpText();

 private:
  void OnOk();
  void ShowHelp();

  NameRules rules_;
  QLineEdit* edits_[6] = {};
  QButtonGroup* fileBase_ = nullptr;
  QButtonGroup* folderBase_ = nullptr;
};

}  // namespace bv
