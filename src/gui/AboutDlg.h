// The about box: the product, the program's mark, the version and one more
// line, closed with its button.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>

class QLabel;
class QGroupBox;

namespace bv {

// The program's mark (a framed picture with a down arrow), `size` pixels
// square on a transparent ground; drawn here, no file behind it.
QImage ProgramIconImage(int size);

inline constexpr char16_t kAboutVersion[] = u"版本号：15.10.28.01";

class AboutDlg : public QDialog {
 public:
  explicit AboutDlg(QWidget* parent = nullptr);

  QString ProductText() const;
  QString VersionText() const;
  QString SecondLine() const;

 private:
  QGroupBox* group_ = nullptr;
  QLabel* version_ = nullptr;
  QLabel* line_ = nullptr;
};

}  // namespace bv
