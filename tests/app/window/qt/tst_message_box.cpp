/*
 * Checks the message box on both sides: how BuildMessageBox lays out a text, and how
 * MessageBoxPresenter shows it. Short text becomes the box's own prompt, while long text goes into
 * a read-only area that scrolls. The first tests inspect boxes they build themselves. The last one
 * lets the real presenter block and presses OK from a timer that runs inside the box's event loop.
 */
#include <QApplication>
#include <QDeadlineTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

#include "app/modes/modes.h"
#include "app/window/qt/message_box_presenter.h"
#include "app/window/usage_box.h"
#include "fakes/recording_presenter.h"

using portwright::BuildMessageBox;
using portwright::fakes::RecordingPresenter;

namespace {

// Five lines for each port plus five around them, so 400 ports make 2005 lines, meant to be too
// tall for a screen.
std::string LongQueryDocument(int ports) {
  std::string text = "<Quorvel>\n  <FirewallEnabled>Y</FirewallEnabled>\n  <GloballyOpenPorts>\n";
  for (int i = 0; i < ports; ++i) {
    text += "    <Line>\n      <Name>Port " + std::to_string(i) + "</Name>\n      <Port>" +
            std::to_string(10000 + i) + "</Port>\n      <Protocol>6</Protocol>\n    </Line>\n";
  }
  return text + "  </GloballyOpenPorts>\n</Quorvel>\n";
}

}  // namespace

class MessageBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void box_has_title_one_ok_button_and_no_icon_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("success") << "<Quorvel><Result>OK</Result></Quorvel>";
    QTest::newRow("empty") << "";
    QTest::newRow("long") << QString::fromStdString(LongQueryDocument(300));
  }
  void box_has_title_one_ok_button_and_no_icon() {
    QFETCH(QString, text);
    const auto box = BuildMessageBox(text.toStdString());
    QCOMPARE(box->windowTitle(), QStringLiteral("Portwright"));
    QCOMPARE(box->icon(), QMessageBox::NoIcon);
    QCOMPARE(box->buttons().size(), 1);
    // Asks which standard button it is, so the check does not depend on a translated caption.
    QCOMPARE(box->standardButton(box->buttons().front()), QMessageBox::Ok);
    QCOMPARE(box->detailedText(), QString());
  }

  void short_text_is_the_prompt_unchanged() {
    const std::string text =
        "<Quorvel>\n  <Error>-2147467259</Error>\n  "
        "<Description>a &lt;b&gt; &amp; c</Description>\n</Quorvel>\n";
    const auto box = BuildMessageBox(text);
    // Plain text keeps the escaped characters as written; as rich text the entities would be
    // decoded and the tags lost.
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->text(), QString::fromStdString(text));
    QVERIFY(box->findChild<QPlainTextEdit*>() == nullptr);
  }

  void usage_text_is_exact() {
    RecordingPresenter presenter;
    QCOMPARE(portwright::ShowUsage(presenter), 0);
    QCOMPARE(presenter.shown, std::vector<std::string>{"Config : Add FireWall Setting\r\n"
                                                       "Query : Query FireWall Setting\r\n"
                                                       "CLEAR : CLEAR FireWall Setting"});
    // The box shows the three lines; CR LF is one line break on screen.
    const auto box = BuildMessageBox(presenter.shown.front());
    // The presenter received CR LF, but the box text holds LF only, so the conversion happens
    // while the box is built.
    QCOMPARE(box->text(), QStringLiteral("Config : Add FireWall Setting\n"
                                         "Query : Query FireWall Setting\n"
                                         "CLEAR : CLEAR FireWall Setting"));
    std::ostringstream printed;
    portwright::PrintUsage(printed);
    // The printed form uses LF and ends its last line, unlike the text given to the box.
    QCOMPARE(printed.str(), std::string("Config : Add FireWall Setting\n"
                                        "Query : Query FireWall Setting\n"
                                        "CLEAR : CLEAR FireWall Setting\n"));
  }

  void long_text_is_whole_and_scrolls_within_the_screen() {
    const std::string text = LongQueryDocument(400);
    const auto box = BuildMessageBox(text);
    auto* area = box->findChild<QPlainTextEdit*>("txtMessage");
    // Ends the test if the area is missing, before the pointer is used.
    QVERIFY(area != nullptr);
    QVERIFY(area->isReadOnly());
    QCOMPARE(area->toPlainText(), QString::fromStdString(text));
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    QVERIFY(area->isVisible());
    // The available geometry leaves out areas such as a task bar, so the box has to fit beside
    // them.
    const QSize screen = box->screen()->availableGeometry().size();
    QVERIFY2(box->height() <= screen.height() && box->width() <= screen.width(),
             qPrintable(QStringLiteral("%1x%2").arg(box->width()).arg(box->height())));
    QVERIFY(area->height() > 100);
    // A range above zero means that part of the text lies outside the view and can be reached by
    // scrolling.
    QVERIFY(area->verticalScrollBar()->maximum() > 0);
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    QVERIFY(area->verticalScrollBar()->isVisible());
    box->close();
  }

  // The real presenter: modal, and returns once OK is pressed.
  void presenter_waits_for_ok() {
    QString title;
    QString text;
    int buttons = 0;
    bool clicked = false;
    // Limits the wait for the box to ten seconds of polling.
    QDeadlineTimer deadline(10000);
    // Captures the locals by reference, itself included so that it can schedule itself again. They
    // stay alive because ShowUsage blocks in this function until the box closes.
    std::function<void()> press = [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) {
        // No modal box yet, so it looks again in 10 ms. After the deadline it gives up and presses
        // nothing.
        if (!deadline.hasExpired()) QTimer::singleShot(10, press);
        return;
      }
      // The properties are copied before the click, since the click ends the box.
      title = box->windowTitle();
      text = box->text();
      buttons = static_cast<int>(box->buttons().size());
      clicked = true;
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    };
    // Queued before the blocking call, because nothing after ShowUsage runs until OK has been
    // pressed.
    QTimer::singleShot(0, press);
    portwright::MessageBoxPresenter presenter;
    portwright::ShowUsage(presenter);
    QVERIFY(clicked);
    QCOMPARE(title, QStringLiteral("Portwright"));
    QCOMPARE(text, QStringLiteral("Config : Add FireWall Setting\nQuery : Query FireWall "
                                  "Setting\nCLEAR : CLEAR FireWall Setting"));
    QCOMPARE(buttons, 1);
    // Only the box was ever shown: no other window exists.
    for (QWidget* widget : QApplication::topLevelWidgets()) QVERIFY(!widget->isVisible());
  }
};

QTEST_MAIN(MessageBoxTest)
#include "tst_message_box.moc"
