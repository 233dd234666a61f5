/*
 * Checks the decision whether a display can be reached, which is made from environment variables
 * alone. Each data row describes three variables and the expected answer. The test turns the row
 * into a map and hands MissingDisplayReason a lookup into it, so the real environment plays no
 * part. An empty reason means that a display is available.
 */
#include <QtTest>
#include <map>
#include <string>

#include "app/window/qt/display_check.h"

class DisplayCheckTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test pairs this with the test of the same name without _data and runs that test once for
  // each row.
  void decides_before_qt_starts_data() {
    QTest::addColumn<QString>("display");  // "-" for unset
    QTest::addColumn<QString>("wayland");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("available");
    QTest::newRow("nothing set") << "-"
                                 << "-"
                                 << "-" << false;
    // An empty DISPLAY counts the same as an unset one.
    QTest::newRow("empty DISPLAY") << ""
                                   << "-"
                                   << "-" << false;
    QTest::newRow("X11") << ":0"
                         << "-"
                         << "-" << true;
    QTest::newRow("Wayland") << "-"
                             << "wayland-0"
                             << "-" << true;
    QTest::newRow("offscreen") << "-"
                               << "-"
                               << "offscreen" << true;
    QTest::newRow("minimal") << "-"
                             << "-"
                             << "minimal" << true;
    // What follows the colon are arguments; the platform is still recognised by the part before
    // it.
    QTest::newRow("vnc with arguments") << "-"
                                        << "-"
                                        << "vnc:size=800x600" << true;
    // An empty platform counts as unset, so DISPLAY decides.
    QTest::newRow("empty platform falls back") << ":1"
                                               << "-"
                                               << "" << true;
    // A named platform needs its own variable: the Wayland socket does not help xcb, nor does
    // DISPLAY help wayland below.
    QTest::newRow("xcb without DISPLAY") << "-"
                                         << "wayland-0"
                                         << "xcb" << false;
    QTest::newRow("xcb with DISPLAY") << ":1"
                                      << "-"
                                      << "xcb" << true;
    QTest::newRow("wayland without socket") << ":1"
                                            << "-"
                                            << "wayland" << false;
    QTest::newRow("wayland-egl") << "-"
                                 << "wayland-1"
                                 << "wayland-egl" << true;
    // One usable entry is enough: wayland has no socket here, but xcb finds DISPLAY.
    QTest::newRow("list, second usable") << ":1"
                                         << "-"
                                         << "wayland;xcb" << true;
    QTest::newRow("list, none usable") << "-"
                                       << "-"
                                       << "wayland;xcb" << false;
  }
  void decides_before_qt_starts() {
    QFETCH(QString, display);
    QFETCH(QString, wayland);
    QFETCH(QString, platform);
    QFETCH(bool, available);
    std::map<std::string, std::string> environment;
    // The dash leaves the variable out of the map, which keeps unset apart from set but empty.
    if (display != "-") environment["DISPLAY"] = display.toStdString();
    if (wayland != "-") environment["WAYLAND_DISPLAY"] = wayland.toStdString();
    if (platform != "-") environment["QT_QPA_PLATFORM"] = platform.toStdString();
    const std::string reason =
        portwright::MissingDisplayReason([&environment](const char* name) -> const char* {
          const auto it = environment.find(name);
          // Null stands for unset, as with getenv. The pointer stays valid because the map is not
          // changed during the call.
          return it == environment.end() ? nullptr : it->second.c_str();
        });
    QCOMPARE(reason.empty(), available);
    if (!available) QVERIFY(reason.find("display") != std::string::npos);
  }
};

// Uses a main without a GUI application, so the test itself runs where there is no display.
QTEST_GUILESS_MAIN(DisplayCheckTest)
#include "tst_display_check.moc"
