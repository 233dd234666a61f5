#pragma once

#include <QString>
#include <QWidget>
#include <string>

#include "app/message_presenter.h"
#include "operations/operations.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace portwright {

// The Save To path the window starts with: "C:\Result.xml" on Windows; elsewhere, where
// there is no drive C:, Result.xml in the user's home folder.
QString DefaultSaveToPath();

// The main window: one button per operation and the Save To row. Every click runs its
// operation on this thread and shows the result through the presenter.
class FrmMain final : public QWidget {
  Q_OBJECT

 public:
  FrmMain(Operations& operations, MessagePresenter& presenter, QWidget* parent = nullptr);

 private:
  enum class Then { kDrop, kShow, kShowAndSave };

  QPushButton* AddButton(const char* name, const char* caption, int left_twips, int top_twips);
  void Run(std::string (Operations::*operation)(), const char* operation_name, Then then);
  void SaveTo(const std::string& text);

  Operations& operations_;
  MessagePresenter& presenter_;
  QCheckBox* chk_save_to_;
  QLineEdit* txt_save_to_;
};

}  // namespace portwright
