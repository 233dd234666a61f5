#pragma once

#include <QString>
#include <QWidget>
#include <string>

#include "app/window/main_window_logic.h"
#include "app/window/message_presenter.h"
#include "operations/operations.h"

class QCheckBox;
class QLineEdit;

namespace portwright {

// The Save To path the window starts with: "C:\Result.xml" on Windows; elsewhere, where
// there is no drive C:, Result.xml in the user's home folder.
QString DefaultSaveToPath();

// The main window drawn with Qt: the controls of kWindowControls, each click handed to
// MainWindowLogic, which runs the operation and shows the result through the presenter.
class FrmMain final : public QWidget, private MainWindowView {
  Q_OBJECT

 public:
  // `notices` (may be null) is the sink the operations tell; what it hears during an operation
  // is shown with the operation's result.
  FrmMain(Operations& operations, MessagePresenter& presenter, CollectedNotices* notices = nullptr,
          QWidget* parent = nullptr);

 private:
  bool SaveToTicked() const override;
  std::string SaveToPath() const override;
  void SetBusy(bool busy) override;

  MainWindowLogic logic_;
  QCheckBox* chk_save_to_ = nullptr;
  QLineEdit* txt_save_to_ = nullptr;
};

}  // namespace portwright
