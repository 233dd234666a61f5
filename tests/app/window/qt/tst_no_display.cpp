/*
 * Runs the built program as a child process with no usable display and checks its exit status and
 * output. Each data row gives a display name, either empty or one with no server behind it, and
 * RunPortwright puts it into an otherwise inherited environment. Usage must still go to standard
 * output with status 0, while whatever needs the window must end with status 2. The test is itself
 * built without a GUI application, so it needs no display either.
 */
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#ifndef PORTWRIGHT_BINARY
#error "PORTWRIGHT_BINARY must name the portwright executable"
#endif

namespace {

constexpr const char* kUsageLines =
    "Config : Add FireWall Setting\nQuery : Query FireWall Setting\nCLEAR : CLEAR FireWall "
    "Setting\n";

// An X display number with no server behind it.
QString UnreachableDisplay() {
  for (int n = 97; n < 200; ++n) {
    // Either the socket or the lock file marks a number as taken. If 97 to 199 are all taken the
    // result is empty, and RunPortwright then leaves DISPLAY unset.
    if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
        !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) {
      return QStringLiteral(":%1").arg(n);
    }
  }
  return {};
}

struct Run {
  int status;
  QByteArray out;
  QByteArray err;
};

Run RunPortwright(const QStringList& arguments, const QString& display) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // All three go, because Qt can choose its platform from any of them: an inherited
  // QT_QPA_PLATFORM=offscreen, for one, would let the window open with no display at all.
  environment.remove(QStringLiteral("DISPLAY"));
  environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
  environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
  if (!display.isEmpty()) environment.insert(QStringLiteral("DISPLAY"), display);
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(PORTWRIGHT_BINARY), arguments);
  if (!process.waitForFinished(30000)) {
    process.kill();
    process.waitForFinished();
    return {-1, {}, "did not finish within 30 s"};
  }
  // A crash becomes -2 and a timeout -1, so neither can pass for the expected 0 or 2.
  const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
  return {status, process.readAllStandardOutput(), process.readAllStandardError()};
}

}  // namespace

class NoDisplayTest : public QObject {
  Q_OBJECT

 private slots:
  void without_display_data() {
    QTest::addColumn<QString>("display");
    QTest::newRow("no display set") << QString();
    // Qt itself would end the process here; the program ends it the same way as above.
    QTest::newRow("display unreachable") << UnreachableDisplay();
  }

  void without_display() {
    QFETCH(QString, display);

    const Run usage = RunPortwright({QStringLiteral("?")}, display);
    QCOMPARE(usage.status, 0);
    QCOMPARE(usage.out, QByteArray(kUsageLines));

    const Run window = RunPortwright({}, display);
    QCOMPARE(window.status, 2);
    QVERIFY(window.out.isEmpty());
    QVERIFY2(window.err.contains("cannot open the window"), window.err.constData());

    // A word that is no keyword also means the window.
    const Run other = RunPortwright({QStringLiteral("QUERYX")}, display);
    QCOMPARE(other.status, 2);
  }
};

QTEST_GUILESS_MAIN(NoDisplayTest)
#include "tst_no_display.moc"
