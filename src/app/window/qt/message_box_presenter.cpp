#include "app/window/qt/message_box_presenter.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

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

const QScreen* ScreenOf(const QWidget* widget) {
  const QScreen* screen = widget != nullptr ? widget->screen() : nullptr;
  return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

QSize AvailableSize(const QWidget* widget) {
  const QScreen* screen = ScreenOf(widget);
  return screen != nullptr ? screen->availableGeometry().size() : QSize(1024, 768);
}

// A plain message box grows with its text and outgrows the screen; beyond this many lines
// (those that fill most of the screen's height) the text goes into a scrolling area.
int MaxLinesInPlace(const QWidget* parent) {
  const int line = std::max(1, QFontMetrics(QApplication::font("QMessageBox")).lineSpacing());
  return std::max(20, AvailableSize(parent).height() * 6 / 10 / line);
}

// QMessageBox breaks its text into more rows once a line is wider than this (half the screen,
// at most 500 pixels); a result's lines would then be cut at their blanks.
bool WrapsInPlace(const QString& text, QSize available) {
  const int soft_limit = std::min(available.width() / 2, 500);
  const QFontMetrics metrics(QApplication::font("QMessageBox"));
  for (const QStringView line : QStringView(text).split(u'\n')) {
    // A line of many characters is wide enough whatever the font; none is measured twice.
    if (line.size() > 200 || metrics.horizontalAdvance(line.toString()) > soft_limit) return true;
  }
  return false;
}

// The widest a message box becomes: QMessageBox caps its own width so (on a screen wider than
// 1024 pixels it keeps 480 free, and never goes beyond 1000).
int WidestBox(QSize available) {
  return available.width() <= 1024 ? available.width() : std::min(available.width() - 480, 1000);
}

// A message box whose text scrolls in a read-only field. QMessageBox sizes itself from the
// minimum sizes of what it holds, whenever it is shown or laid out again; a text field on its
// own asks for next to nothing, so the field asks for what its text needs (within the screen),
// and every sizing of the box, the platform's or a window manager's, keeps the text readable.
class ScrollingMessageBox final : public QMessageBox {
 public:
  ScrollingMessageBox(const QString& text, QWidget* parent) : QMessageBox(parent), text_(text) {
    area_ = new QPlainTextEdit(this);
    area_->setObjectName(QStringLiteral("txtMessage"));
    area_->setReadOnly(true);
    area_->setPlainText(text);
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
    FitAreaToText();
  }

 protected:
  void showEvent(QShowEvent* event) override {
    // The screen is known for sure once the box is about to show.
    FitAreaToText();
    QMessageBox::showEvent(event);
  }

 private:
  // What the field asks for: the longest line and every line, each within what the screen
  // leaves; a line wider than that wraps, and more lines than fit scroll.
  void FitAreaToText() {
    const QSize available = AvailableSize(this);
    const QFontMetrics metrics(area_->font());
    int longest = 0;
    for (const QStringView line : QStringView(text_).split(u'\n')) {
      longest = std::max(longest, metrics.horizontalAdvance(line.toString()));
      if (longest > available.width()) break;
    }
    const int lines = static_cast<int>(QStringView(text_).count(u'\n')) + 1;
    // The frame and the document's margin on both sides, and a character's width to spare
    // for how the text's layout rounds the widths of its lines.
    const int margin = static_cast<int>(std::ceil(area_->document()->documentMargin()));
    const int chrome = 2 * area_->frameWidth() + 2 * margin;
    // Half a line to spare, for the same rounding in the other direction.
    const int spare = metrics.lineSpacing() / 2 + chrome;
    // Room for the box's margins, the button row and a window manager's title bar.
    const int most_height = std::max(120, available.height() * 8 / 10);
    // The box's own margins and the column of its (empty) icon.
    const int most_width = std::max(200, WidestBox(available) - 60);
    const int scroll_bar_width =
        area_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area_);
    const int unwrapped_width = longest + chrome + metrics.averageCharWidth();
    const bool wraps = unwrapped_width > most_width;
    int content_height = lines * metrics.lineSpacing() + spare;
    bool scrolls = content_height > most_height;
    if (wraps && !scrolls) {
      // Wrapped lines take rows of their own: counted as the field will lay them out, at the
      // width it gets, so that what does not fit scrolls with a bar (and not out of sight).
      content_height = WrappedHeight(most_width - chrome) + spare;
      scrolls = content_height > most_height;
    }
    // Decided here, not as needed: a vertical bar that comes and goes narrows the lines while
    // the box is laid out, and a horizontal one then stays for a text that fits.
    area_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    area_->setHorizontalScrollBarPolicy(wraps ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    const int wanted_width = unwrapped_width + (scrolls ? scroll_bar_width : 0);
    area_->setLineWrapMode(wanted_width > most_width ? QPlainTextEdit::WidgetWidth
                                                     : QPlainTextEdit::NoWrap);
    area_->setMinimumSize(std::clamp(wanted_width, 200, most_width),
                          std::clamp(content_height, 80, most_height));
  }

  // The height of the text laid out in rows of `width` pixels, as the field wraps it.
  int WrappedHeight(int width) const {
    QTextDocument document;
    document.setDefaultFont(area_->font());
    document.setDocumentMargin(0);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(area_->wordWrapMode());
    document.setDefaultTextOption(option);
    document.setPlainText(text_);
    document.setTextWidth(std::max(1, width));
    static_cast<void>(document.size());  // lays the blocks out
    // The field's rows are a line's spacing apart, the document's by its own leading: each row
    // is counted at the field's spacing.
    int rows = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
      rows += std::max(1, block.layout() != nullptr ? block.layout()->lineCount() : 1);
    }
    return rows * QFontMetrics(area_->font()).lineSpacing();
  }

  QString text_;
  QPlainTextEdit* area_;
};

}  // namespace

std::unique_ptr<QMessageBox> BuildMessageBox(std::string_view text, QWidget* parent) {
  QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  const int max_lines = MaxLinesInPlace(parent);
  const bool scrolls =
      DisplayLines(shown, max_lines) > max_lines || WrapsInPlace(shown, AvailableSize(parent));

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
