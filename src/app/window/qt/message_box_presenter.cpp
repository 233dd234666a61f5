#include "app/window/qt/message_box_presenter.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>

#include "app/modes/modes.h"

namespace portwright {
namespace {

// Long lines count by their wrapped length.
constexpr int kCharactersPerDisplayLine = 100;

int DisplayLines(const QString& text, int enough) {
  int lines = 0;
  for (const QStringView line : QStringView(text).split(u'\n')) {
    lines += 1 + static_cast<int>(line.size()) / kCharactersPerDisplayLine;
    if (lines > enough) break;
  }
  return lines;
}

// A plain message box grows with its text and outgrows the screen; beyond this many lines
// (those that fill most of the screen's height) the text goes into a scrolling area.
int MaxLinesInPlace(const QWidget* parent) {
  const QScreen* screen = parent != nullptr ? parent->screen() : nullptr;
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const int height = screen != nullptr ? screen->availableGeometry().height() : 768;
  const int line = std::max(1, QFontMetrics(QApplication::font("QMessageBox")).lineSpacing());
  return std::max(20, height * 6 / 10 / line);
}

// A message box whose text scrolls. QMessageBox fixes its own size from its label when it
// is shown, which knows nothing of the scrolling area, so the size is set again after it.
class ScrollingMessageBox final : public QMessageBox {
 public:
  ScrollingMessageBox(const QString& text, QWidget* parent) : QMessageBox(parent), text_(text) {
    area_ = new QPlainTextEdit(this);
    area_->setObjectName(QStringLiteral("txtMessage"));
    area_->setReadOnly(true);
    area_->setPlainText(text);
    area_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    area_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  }

  // Places the scrolling area where the (empty, hidden) label of the box sits.
  void Arrange() {
    int row = 0;
    int column = 1;
    int row_span = 1;
    int column_span = 1;
    auto* grid = qobject_cast<QGridLayout*>(layout());
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
      if (label->text().isEmpty() && label->pixmap().isNull()) {
        if (grid != nullptr && grid->indexOf(label) >= 0) {
          grid->getItemPosition(grid->indexOf(label), &row, &column, &row_span, &column_span);
        }
        label->hide();
      }
    }
    if (grid != nullptr) {
      grid->addWidget(area_, row, column, row_span, column_span);
    } else if (layout() != nullptr) {
      layout()->addWidget(area_);
    }
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    const QSize available =
        screen != nullptr ? screen->availableGeometry().size() : QSize(1024, 768);
    const QFontMetrics metrics(area_->font());
    int longest = 0;
    for (const QStringView line : QStringView(text_).split(u'\n')) {
      longest = std::max(longest, metrics.horizontalAdvance(line.toString()));
      if (longest > available.width()) break;
    }
    const int width =
        std::clamp(longest + 80, 420, std::max(420, std::min(available.width() * 3 / 4, 1000)));
    const int content = area_->blockCount() * metrics.lineSpacing() + 120;
    const int height = std::clamp(content, 240, std::max(240, available.height() * 7 / 10));
    setFixedSize(width, height);
  }

 private:
  QString text_;
  QPlainTextEdit* area_;
};

}  // namespace

std::unique_ptr<QMessageBox> BuildMessageBox(std::string_view text, QWidget* parent) {
  QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  const int max_lines = MaxLinesInPlace(parent);
  const bool scrolls = DisplayLines(shown, max_lines) > max_lines;

  std::unique_ptr<QMessageBox> box;
  ScrollingMessageBox* scrolling = nullptr;
  if (scrolls) {
    scrolling = new ScrollingMessageBox(shown, parent);
    box.reset(scrolling);
  } else {
    box = std::make_unique<QMessageBox>(parent);
    box->setTextFormat(Qt::PlainText);
    box->setText(shown);
  }
  box->setWindowTitle(QString::fromUtf8(kApplicationTitle.data(),
                                        static_cast<qsizetype>(kApplicationTitle.size())));
  box->setIcon(QMessageBox::NoIcon);
  box->setStandardButtons(QMessageBox::Ok);
  box->setDefaultButton(QMessageBox::Ok);
  box->setEscapeButton(QMessageBox::Ok);
  // The icon call lays the box out anew, so the scrolling area goes in after it.
  if (scrolling != nullptr) scrolling->Arrange();
  return box;
}

void MessageBoxPresenter::Show(std::string_view text) {
  const std::unique_ptr<QMessageBox> box = BuildMessageBox(text, QApplication::activeWindow());
  box->exec();
}

}  // namespace portwright
