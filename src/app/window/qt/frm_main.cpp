/*
 * Builds the fixed-size window from the kWindowControls table and answers the logic's questions
 * about the Save To row. A button click goes to the logic, which calls back into this object for
 * the busy cursor, the tick and the path. The controls are children of the window, so Qt deletes
 * them with it.
 */
#include "app/window/qt/frm_main.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <vector>

#include "app/modes/modes.h"

namespace portwright {
namespace {

// At 15 twips per pixel.
constexpr int Px(int twips) {
  // Integer division drops any remainder; the window's 6015 by 4755 twips come to 401 by 317
  // pixels.
  return twips / 15;
}

QString FromStd(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QString DefaultSaveToPath() {
#ifdef Q_OS_WIN
  return QStringLiteral("C:\\Result.xml");
#else
  return QDir::homePath() + QStringLiteral("/Result.xml");
#endif
}

// The logic receives *this before the window is fully built. Its constructor only stores the
// reference, and the view is first called on a click, when both Save To pointers are set.
FrmMain::FrmMain(Operations& operations, MessagePresenter& presenter, CollectedNotices* notices,
                 QWidget* parent)
    : QWidget(parent), logic_(operations, presenter, *this, notices) {
  setObjectName(QStringLiteral("FrmMain"));
  setWindowTitle(FromStd(kWindowCaption));
  setFixedSize(Px(kWindowWidthTwips), Px(kWindowHeightTwips));

  std::vector<QWidget*> tab_order;
  for (const WindowControl& control : kWindowControls) {
    QWidget* widget = nullptr;
    switch (control.kind) {
      case ControlKind::kButton: {
        auto* button = new QPushButton(FromStd(control.caption), this);
        const OperationId operation = control.operation;
        connect(button, &QPushButton::clicked, this,
                [this, operation] { logic_.Click(operation); });
        widget = button;
        break;
      }
      case ControlKind::kSaveToPath:
        txt_save_to_ = new QLineEdit(DefaultSaveToPath(), this);
        widget = txt_save_to_;
        break;
      case ControlKind::kSaveToBox:
        chk_save_to_ = new QCheckBox(FromStd(control.caption), this);
        chk_save_to_->setChecked(false);
        widget = chk_save_to_;
        break;
    }
    widget->setObjectName(FromStd(control.name));
    widget->setGeometry(Px(control.left), Px(control.top), Px(control.width), Px(control.height));
    tab_order.push_back(widget);
  }
  // Each call links one pair, so the pairs are made from first to last to give the table's order.
  for (std::size_t i = 1; i < tab_order.size(); ++i) {
    QWidget::setTabOrder(tab_order[i - 1], tab_order[i]);
  }
  tab_order.front()->setFocus();
}

bool FrmMain::SaveToTicked() const {
  return chk_save_to_->isChecked();
}

std::string FrmMain::SaveToPath() const {
  return txt_save_to_->text().toStdString();
}

// Qt keeps override cursors on a stack, so each true must be matched by one false.
void FrmMain::SetBusy(bool busy) {
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

}  // namespace portwright
