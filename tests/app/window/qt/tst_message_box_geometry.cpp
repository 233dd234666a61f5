// The result box as the window shows it, measured: within the screen, every line whole and
// unwrapped, and as many lines in view as the screen allows.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <string>

#include "app/window/qt/message_box_presenter.h"

namespace {

// A firewall query result of about `lines` lines, each port record nine lines long; with
// `long_name`, one with a name as wide as half a screen.
std::string QueryResult(int lines, bool long_name = false) {
  std::string text =
      "<?xml version=\"1.0\"?>\n<Quorvel>\n  <FirewallEnabled>" +
      std::string(long_name ? "Y</FirewallEnabled>\n  <Name>Kessamund Voice and Video Conference "
                              "Server for the Second Floor Meeting Rooms</Name>\n"
                            : "Y</FirewallEnabled>\n") +
      "  <GloballyOpenPorts>\n";
  for (int n = 6, i = 0; n + 9 <= lines; n += 9, ++i) {
    text +=
        "    <Line>\n      <BuiltIn>N</BuiltIn>\n      <Enabled>Y</Enabled>\n"
        "      <IPVersion>2</IPVersion>\n      <Name>Kessamund Voice " +
        std::to_string(i) + "</Name>\n      <Port>" + std::to_string(5060 + i) +
        "</Port>\n      <Protocol>17</Protocol>\n"
        "      <RemoteAddresses>LocalSubnet</RemoteAddresses>\n    </Line>\n";
  }
  return text + "  </GloballyOpenPorts>\n</Quorvel>\n";
}

struct Measured {
  QRect frame, available;
  int longest_line = 0;   // advance of the longest line in the font that shows it
  int shown_width = 0;    // width of the widget that shows the text
  int lines_in_view = 0;  // lines that can be read without scrolling
  int wrapped_lines = 0;  // lines broken over more than one row
  int horizontal_scroll = 0;
  int vertical_scroll = 0;
  bool vertical_bar = false;  // shown, so that every line can be reached
  QString shown;
};

// Whether a window manager frames the windows (under_window_manager.sh says so).
bool Framed() {
  return qEnvironmentVariableIsSet("PORTWRIGHT_TEST_WINDOW_MANAGER");
}

// Under a window manager the frame (title bar and borders) becomes known some time after the
// box is shown, later still on a busy machine; until then Qt reports less than the box itself.
// The box's own geometry never stands for it: a title bar above the screen would go unseen.
QRect FrameOf(QMessageBox& box) {
  // The window's own: the widget keeps the frame it last learnt of until it is moved.
  return box.windowHandle() != nullptr ? box.windowHandle()->frameGeometry() : box.frameGeometry();
}

bool WaitForFrame(QMessageBox& box) {
  QDeadlineTimer deadline(15000);
  for (;;) {
    const QRect frame = FrameOf(box);
    if (frame.contains(box.geometry()) && frame != box.geometry()) return true;
    if (deadline.hasExpired()) return false;
    QTest::qWait(20);
  }
}

Measured Measure(QMessageBox& box) {
  Measured m;
  m.frame = FrameOf(box);
  m.available = box.screen()->availableGeometry();
  if (auto* area = box.findChild<QPlainTextEdit*>("txtMessage"); area && area->isVisible()) {
    const QFontMetrics metrics(area->font());
    m.shown = area->toPlainText();
    for (const QString& line : m.shown.split(u'\n')) {
      m.longest_line = std::max(m.longest_line, metrics.horizontalAdvance(line));
    }
    m.shown_width = area->viewport()->width();
    m.lines_in_view = area->viewport()->height() / metrics.lineSpacing();
    for (QTextBlock block = area->document()->begin(); block.isValid(); block = block.next()) {
      if (block.layout() != nullptr && block.layout()->lineCount() > 1) ++m.wrapped_lines;
    }
    m.horizontal_scroll = area->horizontalScrollBar()->maximum();
    m.vertical_scroll = area->verticalScrollBar()->maximum();
    m.vertical_bar = area->verticalScrollBar()->isVisible();
  } else if (auto* label = box.findChild<QLabel*>("qt_msgbox_label")) {
    const QFontMetrics metrics(label->font());
    m.shown = label->text();
    for (const QString& line : m.shown.split(u'\n')) {
      m.longest_line = std::max(m.longest_line, metrics.horizontalAdvance(line));
    }
    m.shown_width = label->width();
    m.lines_in_view = label->height() / metrics.lineSpacing();
    m.wrapped_lines = label->wordWrap() && label->width() < m.longest_line ? 1 : 0;
  }
  return m;
}

// A configuring result with its notices under it, as the window shows them: each notice a line
// wider than a box may be.
std::string ResultWithNotices(int notices) {
  std::string text =
      "<?xml version=\"1.0\"?>\n<Quorvel>\n  <Result>OK</Result>\n</Quorvel>\n\nNotices:";
  for (int i = 0; i < notices; ++i) {
    text += "\nCfgFireWall: FwOpenPort line " + std::to_string(i + 1) + " \"Web " +
            std::to_string(i + 1) +
            "\": passed over setting Port: the port \"8765x\" is not a "
            "port number from 1 to 65535; the line's other settings were not made either (notice " +
            std::to_string(i + 1) + " ends here)";
  }
  return text;
}

// The text that the box's field shows between its top left and bottom right corners.
QString VisibleText(QPlainTextEdit& area) {
  const QRect view = area.viewport()->rect();
  QTextCursor from = area.cursorForPosition(view.topLeft());
  const QTextCursor to = area.cursorForPosition(view.bottomRight());
  // A row cut at the bottom is not readable: the last one counted must end inside the view.
  QTextCursor last = to;
  if (area.cursorRect(last).bottom() > view.bottom()) {
    last.movePosition(QTextCursor::Up);
    last.movePosition(QTextCursor::EndOfLine);
  }
  from.setPosition(last.position(), QTextCursor::KeepAnchor);
  return from.selection().toPlainText();
}

}  // namespace

class MessageBoxGeometryTest : public QObject {
  Q_OBJECT

 private slots:
  void the_box_fits_the_text_and_the_screen_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("long_name");
    QTest::newRow("5 lines") << 5 << false;
    QTest::newRow("5 lines, one of them long") << 5 << true;
    QTest::newRow("56 lines") << 56 << false;
    QTest::newRow("500 lines") << 500 << false;
  }

  // Through the real presenter: the box is shown modal, measured, and closed with OK.
  void the_box_fits_the_text_and_the_screen() {
    QFETCH(int, lines);
    QFETCH(bool, long_name);
    const std::string text = QueryResult(lines, long_name);
    const QString expected = QString::fromStdString(text).chopped(1);  // no last empty line
    Measured m;
    bool measured = false;
    // What went wrong while the box was up: the box is closed whatever happens, so that a
    // failure fails the test instead of leaving a modal box open until the test times out.
    QString failure;
    QDeadlineTimer deadline(20000);
    std::function<void()> look = [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) {
        if (!deadline.hasExpired()) {
          QTimer::singleShot(20, look);
          return;
        }
        failure = QStringLiteral("no box was shown within 20 s");
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        return;
      }
      if (!QTest::qWaitForWindowExposed(box)) {
        failure = QStringLiteral("the box was never exposed");
      } else {
        // Whatever lays the box out again after it is shown has had its turn.
        QTest::qWait(200);
        if (Framed() && !WaitForFrame(*box)) {
          failure = QStringLiteral("the window manager never framed the box within 15 s");
        } else {
          m = Measure(*box);
          measured = true;
        }
      }
      if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
        QTest::mouseClick(ok, Qt::LeftButton);
      }
      if (box->isVisible()) box->reject();
    };
    QTimer::singleShot(0, look);
    portwright::MessageBoxPresenter presenter;
    presenter.Show(text);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY2(measured, "no box was shown");

    const QString where = QStringLiteral(
                              "%1 lines: box %2x%3 at %10,%11 on %4x%5, text %6 px wide, "
                              "shown in %7 px, %8 lines in view, %9 wrapped")
                              .arg(lines)
                              .arg(m.frame.width())
                              .arg(m.frame.height())
                              .arg(m.available.width())
                              .arg(m.available.height())
                              .arg(m.longest_line)
                              .arg(m.shown_width)
                              .arg(m.lines_in_view)
                              .arg(m.wrapped_lines)
                              .arg(m.frame.x())
                              .arg(m.frame.y());
    // The whole text, and the box within the screen.
    QVERIFY2(m.shown == expected || m.shown == expected + u'\n', qPrintable(where));
    QVERIFY2(m.frame.width() <= m.available.width(), qPrintable(where));
    QVERIFY2(m.frame.height() <= m.available.height(), qPrintable(where));
    // Title bar included: a box whose title bar is off the screen cannot be moved or closed.
    QVERIFY2(m.available.contains(m.frame), qPrintable(where));
    // Every line whole on one row, none cut at the right.
    QVERIFY2(m.wrapped_lines == 0, qPrintable(where));
    QVERIFY2(m.shown_width >= m.longest_line, qPrintable(where));
    QVERIFY2(m.horizontal_scroll == 0, qPrintable(where));
    // As many lines in view as there are, or as half the screen's height holds.
    const int line = QFontMetrics(QApplication::font()).lineSpacing();
    const int text_lines = static_cast<int>(expected.count(u'\n')) + 1;
    const int enough = std::min(text_lines, m.available.height() / 2 / line);
    QVERIFY2(m.lines_in_view >= enough, qPrintable(where));
    QVERIFY2(m.frame.height() >= m.lines_in_view * line, qPrintable(where));
    // What is not in view can be scrolled to, and nothing scrolls without a bar to show it.
    if (m.lines_in_view < text_lines) QVERIFY2(m.vertical_scroll > 0, qPrintable(where));
    QVERIFY2(m.vertical_bar || m.vertical_scroll == 0, qPrintable(where));
    qInfo("%s", qPrintable(where));
  }

  void every_notice_can_be_read_data() {
    QTest::addColumn<int>("notices");
    QTest::newRow("2 notices") << 2;
    QTest::newRow("6 notices") << 6;
    QTest::newRow("80 notices") << 80;
  }

  // Notices wider than the box wrap; all of them are in view, or a visible bar scrolls to
  // the rest. What is in view is read back from the field.
  void every_notice_can_be_read() {
    QFETCH(int, notices);
    const std::string text = ResultWithNotices(notices);
    const QString expected = QString::fromStdString(text);
    QString in_view, at_the_end, where;
    bool bar = false, measured = false;
    int vertical_scroll = 0, horizontal_scroll = 0;
    QRect frame, available;
    QDeadlineTimer deadline(20000);
    std::function<void()> look = [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) {
        if (!deadline.hasExpired()) QTimer::singleShot(20, look);
        return;
      }
      QVERIFY(QTest::qWaitForWindowExposed(box));
      QTest::qWait(200);
      frame = box->frameGeometry();
      if (frame.width() < box->width() || frame.height() < box->height()) frame = box->geometry();
      available = box->screen()->availableGeometry();
      auto* area = box->findChild<QPlainTextEdit*>("txtMessage");
      QVERIFY2(area != nullptr && area->isVisible(), "the notices are not in a text field");
      in_view = VisibleText(*area);
      bar = area->verticalScrollBar()->isVisible();
      vertical_scroll = area->verticalScrollBar()->maximum();
      horizontal_scroll = area->horizontalScrollBar()->maximum();
      area->verticalScrollBar()->setValue(vertical_scroll);
      QTest::qWait(50);
      at_the_end = VisibleText(*area);
      where = QStringLiteral("%1 notices: box %2x%3 on %4x%5, field %6x%7, bar %8 (%9)")
                  .arg(notices)
                  .arg(frame.width())
                  .arg(frame.height())
                  .arg(available.width())
                  .arg(available.height())
                  .arg(area->viewport()->width())
                  .arg(area->viewport()->height())
                  .arg(bar ? "shown" : "none")
                  .arg(vertical_scroll);
      measured = true;
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    };
    QTimer::singleShot(0, look);
    portwright::MessageBoxPresenter presenter;
    presenter.Show(text);
    QVERIFY2(measured, "no box was shown");
    const QString last_notice = expected.mid(expected.lastIndexOf(u'\n') + 1);

    QVERIFY2(frame.width() <= available.width(), qPrintable(where));
    QVERIFY2(frame.height() <= available.height(), qPrintable(where));
    // Lines wrap instead of running out of the field at the right.
    QVERIFY2(horizontal_scroll == 0, qPrintable(where));
    // Nothing scrolls without a bar that shows it.
    QVERIFY2(bar == (vertical_scroll > 0), qPrintable(where));
    if (!bar) {
      // All of it is in view, the last notice whole.
      QVERIFY2(in_view == expected, qPrintable(where + "\nin view:\n" + in_view));
    } else {
      // As much as most of the screen holds, and the bar reaches the last notice.
      QVERIFY2(frame.height() >= available.height() / 2, qPrintable(where));
      QVERIFY2(expected.startsWith(in_view) && in_view.size() > 200, qPrintable(where));
      QVERIFY2(at_the_end.endsWith(last_notice),
               qPrintable(where + "\nat the end:\n" + at_the_end));
    }
    qInfo("%s", qPrintable(where));
  }
};

QTEST_MAIN(MessageBoxGeometryTest)
#include "tst_message_box_geometry.moc"
