/*
 * Drives the real Qt window with fake operations and a recording presenter, and checks its layout,
 * its focus order and what each button shows and saves. Before each test init builds a new window,
 * fake and temporary folder, while the presenter and the notice sink live on and are emptied. A
 * test sets a canned answer under the operation's name, sets the Save To row, clicks, and then
 * compares the recorded messages and the file on disk. Saved files are compared with what
 * DomDocument writes for the same text.
 */
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/modes/modes.h"
#include "app/window/qt/frm_main.h"
#include "fakes/fake_operations.h"
#include "fakes/recording_presenter.h"
#include "xmldoc/dom_document.h"

using portwright::DomDocument;
using portwright::Failure;
using portwright::FrmMain;
using portwright::fakes::FakeOperations;
using portwright::fakes::RecordingPresenter;

namespace {

constexpr const char* kFirewallDocument =
    "<Quorvel><FirewallEnabled>Y</FirewallEnabled><AuthorizedApplications/>"
    "<GloballyOpenPorts/></Quorvel>";
constexpr const char* kGatewayDocument =
    "<Quorvel><StaticPortMappingCollection><Count>0</Count></StaticPortMappingCollection>"
    "</Quorvel>";
// A failure reported as a well-formed document, unlike a Failure that is thrown.
constexpr const char* kNoGatewayDocument =
    "<Quorvel><Error>0</Error><Description>No IGD Found!</Description></Quorvel>";

// A file that cannot be opened gives empty bytes, the same as an empty file, so a caller that has
// to tell them apart needs a further check.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// The checks in here return from this helper only. A failed one marks the test as failed, but the
// calling test runs on.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(bytes), bytes.size());
}

}  // namespace

class FrmMainTest : public QObject {
  Q_OBJECT

 private:
  // The window is built on the object this points to, so the window has to go before the fake is
  // replaced. Declared above window_, it is also destroyed after it.
  std::unique_ptr<FakeOperations> operations_;
  // Shared by all the tests of the class; init clears what the previous one left.
  RecordingPresenter presenter_;
  // The sink the host's operations would tell; here the fake operations tell it.
  portwright::CollectedNotices notices_;
  std::unique_ptr<FrmMain> window_;
  std::unique_ptr<QTemporaryDir> folder_;

  // Finds the child by type and object name. A wrong name gives null, which the callers
  // dereference without a check.
  QPushButton* Button(const char* name) { return window_->findChild<QPushButton*>(name); }
  QCheckBox* SaveToBox() { return window_->findChild<QCheckBox*>("chkSaveTo"); }
  QLineEdit* PathBox() { return window_->findChild<QLineEdit*>("txtSaveTo"); }
  QString InFolder(const QString& name) { return folder_->filePath(name); }

  // What the DOM document writes for a text: the file Save To must produce.
  QByteArray Serialised(const std::string& text) {
    DomDocument document;
    // Text that does not parse gives empty bytes, which would equal the bytes read from a missing
    // file.
    if (!document.loadXML(text)) return {};
    const QString path = InFolder(QStringLiteral("reference.xml"));
    document.save(path.toStdString());
    QByteArray bytes = ReadFile(path);
    // Removed so that tests which list the folder afterwards find only what the window wrote.
    QFile::remove(path);
    return bytes;
  }

  // Ticks Save To and types the path into the box as a user would.
  void TickAndType(const QString& path) {
    SaveToBox()->setChecked(true);
    PathBox()->clear();
    // Key events are sent straight to the box, so they arrive without the window being shown or
    // active.
    QTest::keyClicks(PathBox(), path);
    QCOMPARE(PathBox()->text(), path);
  }

 private slots:
  void init() {
    // Goes first, because the old window still refers to the operations replaced on the next line.
    window_.reset();
    operations_ = std::make_unique<FakeOperations>();
    presenter_.shown.clear();
    // Take is called for its effect of emptying the sink; the result is dropped.
    notices_.Take();
    window_ = std::make_unique<FrmMain>(*operations_, presenter_, &notices_);
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
  }
  void cleanup() {
    window_.reset();
    folder_.reset();
  }

  void window_caption_and_fixed_client_area() {
    QCOMPARE(window_->windowTitle(), QStringLiteral("Firewall and IGD NAT Configuration"));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    // Minimum and maximum equal the actual size, which is what keeps the user from resizing the
    // window.
    QCOMPARE(window_->size(), QSize(401, 317));
    QCOMPARE(window_->minimumSize(), QSize(401, 317));
    QCOMPARE(window_->maximumSize(), QSize(401, 317));
  }

  void controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("geometry");  // pixels: twips / 15
    // name, kind, caption, left, top, width, height in twips
    struct Row {
      const char* name;
      const char* kind;
      const char* caption;
      int left, top, width, height;
    };
    // Every value is a multiple of 15, so the division below loses nothing: 840, 1920, 1455, 615
    // become 56, 128, 97, 41 pixels.
    const Row rows[] = {
        {"cmdViewFireWall", "QPushButton", "ViewFireWall", 840, 1920, 1455, 615},
        {"cmdViewIGDNAT", "QPushButton", "ViewIGDNAT", 3240, 1920, 1455, 615},
        {"cmdCfgFireWall", "QPushButton", "CfgFireWall", 840, 240, 1455, 615},
        {"cmdCfgIGDNAT", "QPushButton", "CfgIGDNAT", 3240, 240, 1455, 615},
        {"cmdClearFireWall", "QPushButton", "ClearFireWall", 840, 1080, 1455, 615},
        {"cmdClearIGDNAT", "QPushButton", "ClearIGDNAT", 3240, 1080, 1455, 615},
        {"txtSaveTo", "QLineEdit", "", 1440, 3960, 4215, 375},
        {"chkSaveTo", "QCheckBox", "Save To", 360, 3960, 1095, 375},
        {"cmdEnableUPNP", "QPushButton", "EnableUPNP", 840, 2760, 1455, 615},
    };
    for (const Row& row : rows) {
      QTest::newRow(row.name) << QString::fromLatin1(row.name) << QString::fromLatin1(row.kind)
                              << QString::fromLatin1(row.caption)
                              << QRect(row.left / 15, row.top / 15, row.width / 15,
                                       row.height / 15);
    }
  }
  void controls() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, caption);
    QFETCH(QRect, geometry);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    // Searches all descendants for any widget of that name, so a duplicate or a control of the
    // wrong type is still found and then fails a check below.
    const QList<QWidget*> found = window_->findChildren<QWidget*>(name);
    QCOMPARE(found.size(), 1);
    QWidget* control = found.front();
    QCOMPARE(control->parentWidget(), window_.get());
    // Compares the exact class name, so a subclass with its own Q_OBJECT would fail.
    QCOMPARE(QString::fromLatin1(control->metaObject()->className()), kind);
    QCOMPARE(control->geometry(), geometry);
    QVERIFY(control->isVisible());
    // The line edit is no button, so its empty caption in the table is not compared.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      QCOMPARE(button->text(), caption);
    }
  }

  void tab_order_follows_the_table_and_focus_starts_on_view_firewall() {
    const QStringList expected = {"cmdViewFireWall", "cmdViewIGDNAT",    "cmdCfgFireWall",
                                  "cmdCfgIGDNAT",    "cmdClearFireWall", "cmdClearIGDNAT",
                                  "txtSaveTo",       "chkSaveTo",        "cmdEnableUPNP"};
    window_->show();
    // Focus needs an active window, not just a visible one; without it focusWidget would be null
    // below.
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    QCOMPARE(QApplication::focusWidget(), Button("cmdViewFireWall"));

    // Walk the tab key through every control and back to the first.
    QStringList visited;
    // The name is noted before Tab is pressed, so nine rounds record nine controls and the ninth
    // Tab leads back to the first.
    for (int i = 0; i < expected.size(); ++i) {
      visited << QApplication::focusWidget()->objectName();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(visited, expected);
    QCOMPARE(QApplication::focusWidget(), Button("cmdViewFireWall"));
  }

  void starts_unticked_with_result_xml_in_the_home_folder() {
    QVERIFY(!SaveToBox()->isChecked());
    QVERIFY(!SaveToBox()->isTristate());
    // The expected path is worked out here from the home folder, and DefaultSaveToPath has to
    // agree with it.
    QCOMPARE(PathBox()->text(), QDir::homePath() + QStringLiteral("/Result.xml"));
    QCOMPARE(portwright::DefaultSaveToPath(), PathBox()->text());
  }

  void each_button_runs_its_operation_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("operation");
    // The two flags are independent: shows says whether the document reaches the presenter, saves
    // whether a ticked Save To writes it.
    QTest::addColumn<bool>("shows");
    QTest::addColumn<bool>("saves");
    QTest::newRow("ViewFireWall") << "cmdViewFireWall"
                                  << "QueryFireWall" << true << true;
    QTest::newRow("ViewIGDNAT") << "cmdViewIGDNAT"
                                << "QueryIGDNAT" << true << true;
    QTest::newRow("CfgFireWall") << "cmdCfgFireWall"
                                 << "CfgFireWall" << true << false;
    QTest::newRow("CfgIGDNAT") << "cmdCfgIGDNAT"
                               << "CfgIGDNAT" << true << false;
    QTest::newRow("ClearFireWall") << "cmdClearFireWall"
                                   << "ClearFireWall" << true << false;
    QTest::newRow("ClearIGDNAT") << "cmdClearIGDNAT"
                                 << "ClearIGDNAT" << true << false;
    // The one row that shows nothing: its document is dropped after a successful run.
    QTest::newRow("EnableUPNP") << "cmdEnableUPNP"
                                << "EnableUPNPService" << false << false;
  }
  void each_button_runs_its_operation() {
    QFETCH(QString, button);
    QFETCH(QString, operation);
    QFETCH(bool, shows);
    QFETCH(bool, saves);
    // A distinct, well-formed answer per operation, so that a crossed wire shows.
    const std::string text = "<Quorvel><Answer>" + operation.toStdString() + "</Answer></Quorvel>";
    // The fake looks the answer up by operation name, so a button wired to another operation would
    // not show this text.
    operations_->texts[operation.toStdString()] = text;
    // Ticked in every row: only the View buttons may write.
    const QString path = InFolder(QStringLiteral("Result.xml"));
    TickAndType(path);

    // A real mouse event rather than click(), so the press goes through the button's own event
    // handling. The temporary byte array lives until the call ends.
    QTest::mouseClick(Button(button.toLatin1().constData()), Qt::LeftButton);

    QCOMPARE(operations_->log().calls(), std::vector<std::string>{operation.toStdString()});
    QCOMPARE(presenter_.shown, shows ? std::vector<std::string>{text} : std::vector<std::string>{});
    QCOMPARE(QFile::exists(path), saves);
    // Compared with the DOM's own output, because the window saves a parsed and rewritten document
    // and not the raw text.
    if (saves) QCOMPARE(ReadFile(path), Serialised(text));
  }

  // What an operation passed over reaches standard error from the CLI and the modes; the
  // window shows it under the result, in the same words, and saves only the document.
  void passed_over_steps_show_under_the_result_and_are_not_saved() {
    const std::string passed_over =
        "QueryFireWall: passed over reading the list: the firewall service is not running";
    operations_->texts["QueryFireWall"] = kFirewallDocument;
    // Runs while the operation is in progress, so the notice counts as told by this click.
    operations_->during = [&] { notices_.Notice(passed_over); };
    const QString path = InFolder(QStringLiteral("Result.xml"));
    TickAndType(path);
    Button("cmdViewFireWall")->click();
    QCOMPARE(presenter_.shown, std::vector<std::string>{std::string(kFirewallDocument) +
                                                        "\n\nNotices:\n" + passed_over});
    // Parses and compares the document alone; a notice in the file would make the bytes differ.
    QCOMPARE(ReadFile(path), Serialised(kFirewallDocument));
    // The next operation, which tells nothing, shows its document alone.
    operations_->during = nullptr;
    presenter_.shown.clear();
    Button("cmdCfgFireWall")->click();
    QCOMPARE(presenter_.shown, std::vector<std::string>{portwright::fakes::kOkDocument});
  }

  void enable_upnp_shows_nothing_even_for_a_failure_document() {
    // A failure document is dropped like a success here, whereas a thrown failure is still shown,
    // as a later test checks.
    operations_->texts["EnableUPNPService"] = kNoGatewayDocument;
    Button("cmdEnableUPNP")->click();
    QCOMPARE(operations_->log().calls().size(), std::size_t{1});
    QVERIFY(presenter_.shown.empty());
  }

  // Ticked without typing, ViewIGDNAT writes to the default path, which follows the home
  // folder of the moment the window was made.
  void view_igdnat_saves_to_the_default_path() {
    // HOME is changed only around the construction. It is restored before the first check, since a
    // failed check returns at once and would leave the changed value to later tests.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", folder_->path().toLocal8Bit());
    // The new window is complete before the assignment destroys the old one, so both exist for a
    // moment.
    window_ = std::make_unique<FrmMain>(*operations_, presenter_, &notices_);
    qputenv("HOME", home);
    const QString path = InFolder(QStringLiteral("Result.xml"));
    // HOME has its old value again by now, so the box must have received its path during
    // construction.
    QCOMPARE(PathBox()->text(), path);
    operations_->texts["QueryIGDNAT"] = kGatewayDocument;
    SaveToBox()->setChecked(true);
    Button("cmdViewIGDNAT")->click();
    QCOMPARE(presenter_.shown, std::vector<std::string>{kGatewayDocument});
    QCOMPARE(ReadFile(path), Serialised(kGatewayDocument));
  }

  void unticked_view_writes_no_file() {
    const QString path = InFolder(QStringLiteral("Result.xml"));
    // A usable path is set but the box stays unticked, so the tick alone prevents the write.
    PathBox()->setText(path);
    Button("cmdViewFireWall")->click();
    Button("cmdViewIGDNAT")->click();
    QCOMPARE(presenter_.shown.size(), std::size_t{2});
    QVERIFY(!QFile::exists(path));
    // Also catches a file written under some other name.
    QVERIFY(QDir(folder_->path()).isEmpty());
  }

  void save_uses_the_path_typed_at_click_time() {
    operations_->texts["QueryFireWall"] = kFirewallDocument;
    operations_->texts["QueryIGDNAT"] = kGatewayDocument;
    const QString first = InFolder(QStringLiteral("first.xml"));
    const QString second = InFolder(QStringLiteral("second.xml"));
    // The path changes between the clicks, so a path remembered from the first would send the
    // second document to first.xml.
    TickAndType(first);
    Button("cmdViewFireWall")->click();
    TickAndType(second);
    Button("cmdViewIGDNAT")->click();
    QCOMPARE(ReadFile(first), Serialised(kFirewallDocument));
    QCOMPARE(ReadFile(second), Serialised(kGatewayDocument));
    // Only the two results; no message about saving.
    QCOMPARE(presenter_.shown.size(), std::size_t{2});
  }

  void save_replaces_an_earlier_file() {
    const QString path = InFolder(QStringLiteral("Result.xml"));
    // Longer than the new document, so a write that failed to cut the old content would leave its
    // tail in the file.
    WriteFile(path, QByteArrayLiteral("<Old>a much longer earlier content than the new one</Old>"));
    operations_->texts["QueryIGDNAT"] = kGatewayDocument;
    TickAndType(path);
    Button("cmdViewIGDNAT")->click();
    QCOMPARE(ReadFile(path), Serialised(kGatewayDocument));
    // Nothing else may remain, such as a temporary file used while saving.
    QCOMPARE(QDir(folder_->path()).entryList(QDir::Files), QStringList{"Result.xml"});
  }

  void failure_documents_are_saved_like_any_result() {
    const QString path = InFolder(QStringLiteral("Result.xml"));
    operations_->texts["QueryIGDNAT"] = kNoGatewayDocument;
    TickAndType(path);
    Button("cmdViewIGDNAT")->click();
    QCOMPARE(presenter_.shown, std::vector<std::string>{kNoGatewayDocument});
    QCOMPARE(ReadFile(path), Serialised(kNoGatewayDocument));
    // Equal bytes alone could mean two empty results, from a missing file and an unparsable text;
    // this proves that there is content.
    QVERIFY(ReadFile(path).contains("No IGD Found!"));
  }

  void failed_save_names_the_path_and_the_window_goes_on() {
    // The folder is missing, so the file cannot be created, and the save is not expected to create
    // the folder.
    const QString missing = InFolder(QStringLiteral("no such folder/Result.xml"));
    operations_->texts["QueryFireWall"] = kFirewallDocument;
    TickAndType(missing);
    Button("cmdViewFireWall")->click();
    QCOMPARE(presenter_.shown.size(), std::size_t{2});
    // The result comes first and the message about the save second, so a failed save does not hide
    // the answer.
    QCOMPARE(presenter_.shown[0], std::string(kFirewallDocument));
    QVERIFY2(QString::fromStdString(presenter_.shown[1]).contains(missing),
             presenter_.shown[1].c_str());
    QVERIFY(!QFile::exists(missing));

    const QString good = InFolder(QStringLiteral("Result.xml"));
    TickAndType(good);
    Button("cmdViewFireWall")->click();
    // Two messages from the failed save and one from this click: a successful save adds none.
    QCOMPARE(presenter_.shown.size(), std::size_t{3});
    QCOMPARE(ReadFile(good), Serialised(kFirewallDocument));
  }

  void empty_path_is_reported_not_written() {
    operations_->texts["QueryFireWall"] = kFirewallDocument;
    // The tick asks for a save while the box holds no path, so the click has to answer with a
    // message.
    SaveToBox()->setChecked(true);
    PathBox()->clear();
    Button("cmdViewFireWall")->click();
    QCOMPARE(presenter_.shown.size(), std::size_t{2});
    QVERIFY(presenter_.shown[1].find("not saved") != std::string::npos);
  }

  void unparsable_result_never_replaces_a_file_with_an_empty_one() {
    // QueryIGDNAT answers with an empty text when it cannot even report; a broken text too.
    for (const std::string& text : {std::string(), std::string("<Quorvel><Unclosed>")}) {
      presenter_.shown.clear();
      const QString path = InFolder(QStringLiteral("Result.xml"));
      // A good earlier file is put in place, so that losing it to a failed save would show.
      WriteFile(path, QByteArrayLiteral("<Quorvel><Result>OK</Result></Quorvel>"));
      operations_->texts["QueryIGDNAT"] = text;
      TickAndType(path);
      Button("cmdViewIGDNAT")->click();
      QCOMPARE(ReadFile(path), QByteArrayLiteral("<Quorvel><Result>OK</Result></Quorvel>"));
      QCOMPARE(presenter_.shown.size(), std::size_t{2});
      // The text is shown exactly as it came, even when empty; only the save needs it to parse.
      QCOMPARE(presenter_.shown[0], text);
      QVERIFY(QString::fromStdString(presenter_.shown[1]).contains(path));
    }
  }

  void escaped_failure_shows_number_and_description_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("operation");
    QTest::newRow("ViewFireWall") << "cmdViewFireWall"
                                  << "QueryFireWall";
    QTest::newRow("ViewIGDNAT") << "cmdViewIGDNAT"
                                << "QueryIGDNAT";
    QTest::newRow("CfgIGDNAT") << "cmdCfgIGDNAT"
                               << "CfgIGDNAT";
    QTest::newRow("EnableUPNP") << "cmdEnableUPNP"
                                << "EnableUPNPService";
  }
  void escaped_failure_shows_number_and_description() {
    QFETCH(QString, button);
    QFETCH(QString, operation);
    // From here on each call of this operation throws, until ClearPlans is called.
    operations_->log().FailAlways(operation.toStdString(),
                                  Failure(-2147467259, "the document component broke"));
    const QString path = InFolder(QStringLiteral("Result.xml"));
    TickAndType(path);
    Button(button.toLatin1().constData())->click();
    // One message, so the failed save of a result that does not exist is not reported on top. The
    // EnableUPNP row shows it as well, although its documents are dropped.
    QCOMPARE(presenter_.shown.size(), std::size_t{1});
    const QString shown = QString::fromStdString(presenter_.shown[0]);
    QVERIFY2(shown.contains("-2147467259"), qPrintable(shown));
    QVERIFY2(shown.contains("the document component broke"), qPrintable(shown));
    QVERIFY(!QFile::exists(path));
    // The wait cursor has to be taken back on the throwing path too, or it would stay over the
    // whole application.
    QVERIFY(QApplication::overrideCursor() == nullptr);

    // The window goes on working.
    operations_->log().ClearPlans();
    Button("cmdCfgFireWall")->click();
    QCOMPARE(presenter_.shown.size(), std::size_t{2});
  }

  void other_exceptions_are_shown_too() {
    // Not a Failure, so it carries no number; only its text can be checked.
    operations_->during = [] { throw std::runtime_error("out of something"); };
    Button("cmdClearFireWall")->click();
    QCOMPARE(presenter_.shown.size(), std::size_t{1});
    QVERIFY(presenter_.shown[0].find("out of something") != std::string::npos);
  }

  void cursor_is_busy_only_while_the_operation_runs() {
    // Stays empty if there was no override cursor during the operation, which then fails the
    // comparison below.
    std::optional<Qt::CursorShape> during;
    operations_->during = [&during] {
      // Reads the cursor from inside the operation, the only moment at which it is expected to be
      // set.
      if (const QCursor* cursor = QApplication::overrideCursor()) during = cursor->shape();
    };
    Button("cmdViewIGDNAT")->click();
    QCOMPARE(during, std::optional<Qt::CursorShape>(Qt::WaitCursor));
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }
};

// Creates the QApplication that widgets require, so this test needs a working Qt platform.
QTEST_MAIN(FrmMainTest)
#include "tst_frm_main.moc"
