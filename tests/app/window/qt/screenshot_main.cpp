// Writes window.png, query-result.png, result-56-lines.png and long-result.png into the folder
// given as the only argument: the main window and three result boxes, drawn with canned
// answers.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/window/qt/frm_main.h"
#include "app/window/qt/message_box_presenter.h"
#include "fakes/fake_operations.h"
#include "fakes/recording_presenter.h"

namespace {

// Gives exactly ten lines, a number the line check in main depends on. The name is inserted
// without escaping, so it must not contain markup characters.
std::string PortRecord(const std::string& name, int port, int protocol) {
  return "    <Line>\n      <BuiltIn>N</BuiltIn>\n      <Enabled>Y</Enabled>\n"
         "      <IPVersion>2</IPVersion>\n      <Name>" +
         name + "</Name>\n      <Port>" + std::to_string(port) + "</Port>\n      <Protocol>" +
         std::to_string(protocol) +
         "</Protocol>\n      <RemoteAddresses>LocalSubnet</RemoteAddresses>\n"
         "      <Scope>1</Scope>\n    </Line>\n";
}

// The line count is 14 for the head, 10 for each port record and 2 for the tail. With the one
// fixed port that makes 26 + 10 * extra_ports: 36 lines for 1, 56 for 3 and 3026 for 300.
std::string FirewallQuery(int extra_ports) {
  std::string text =
      "<?xml version=\"1.0\"?>\n<Quorvel>\n  <FirewallEnabled>Y</FirewallEnabled>\n"
      "  <AuthorizedApplications>\n    <Line>\n      <Enabled>Y</Enabled>\n"
      "      <IpVersion>2</IpVersion>\n      <Name>Kessamund Server</Name>\n"
      "      <ProcessImageFileName>/opt/kessamund/bin/kessamund-server</ProcessImageFileName>\n"
      "      <RemoteAddresses>*</RemoteAddresses>\n      <Scope>0</Scope>\n    </Line>\n"
      "  </AuthorizedApplications>\n  <GloballyOpenPorts>\n";
  text += PortRecord("Kessamund Web", 8080, 6);
  for (int i = 0; i < extra_ports; ++i) {
    // Names count from 1 and ports from 5060, so three extra ports are numbered 1 to 3 on ports
    // 5060 to 5062.
    text += PortRecord("Kessamund Voice " + std::to_string(i + 1), 5060 + i, 17);
  }
  return text + "  </GloballyOpenPorts>\n</Quorvel>\n";
}

bool Save(QWidget& widget, const QDir& folder, const char* name) {
  widget.show();
  // Handles the pending show and layout events, so that the grab sees the widget in its final
  // size.
  QApplication::processEvents();
  const QString path = folder.filePath(QString::fromLatin1(name));
  // On failure the widget stays visible; only a written picture is followed by hide.
  if (!widget.grab().save(path, "PNG")) {
    std::fprintf(stderr, "screenshot: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  widget.hide();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // QApplication removes the options it knows from argc and argv, so the check below counts only
  // what is left.
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));

  portwright::fakes::FakeOperations operations;
  portwright::fakes::RecordingPresenter presenter;
  portwright::FrmMain window(operations, presenter);
  bool ok = Save(window, folder, "window.png");

  const auto result = portwright::BuildMessageBox(FirewallQuery(1));
  // Save stands before ok in the condition, so a picture is still attempted after an earlier one
  // failed.
  ok = Save(*result, folder, "query-result.png") && ok;

  // A result of 56 lines: sized from its text, every line whole.
  const std::string medium = FirewallQuery(3);
  // Guards the number in the file name: a line added to either builder above stops the run with
  // exit code 1.
  if (std::count(medium.begin(), medium.end(), '\n') != 56) {
    std::fprintf(stderr, "screenshot: the medium result is not 56 lines long\n");
    return 1;
  }
  const auto medium_result = portwright::BuildMessageBox(medium);
  ok = Save(*medium_result, folder, "result-56-lines.png") && ok;

  // Hundreds of entries: the box keeps within the screen and the text scrolls.
  const auto long_result = portwright::BuildMessageBox(FirewallQuery(300));
  // Shown before Save so that the scroll bar has its range; a value set earlier would be cut to
  // the range it had then.
  long_result->show();
  QApplication::processEvents();
  if (auto* area = long_result->findChild<QPlainTextEdit*>()) {
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum() / 2);
  }
  ok = Save(*long_result, folder, "long-result.png") && ok;
  return ok ? 0 : 1;
}
