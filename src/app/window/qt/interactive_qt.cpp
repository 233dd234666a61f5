#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "app/window/interactive.h"
#include "app/window/qt/display_check.h"
#include "app/window/qt/frm_main.h"
#include "app/window/qt/message_box_presenter.h"
#include "app/window/usage_box.h"

namespace portwright {
namespace {

constexpr const char* kNoWindowHint =
    "portwright: run it with QUERY, CLEAR or CONFIG to work without a window\n";

// Why the window, for a person who typed a word that is no mode.
std::string NotAModeLine(int argc, char** argv) {
  const std::string text = argc > 1 ? ArgumentText(argc - 1, argv + 1) : std::string();
  return text.empty() ? std::string() : NotAModeNote(text) + "\n";
}

void PassOn(QtMsgType type, const QString& message) {
  if (type == QtFatalMsg) return;
  std::fprintf(stderr, "%s\n", qPrintable(message));
}

// Qt ends the process when its platform cannot start (a DISPLAY set but unreachable, say);
// these handlers, installed only while the application object is made, end it as the
// program would without a display instead.
void OnStartForUsage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  PassOn(type, message);
  if (type != QtFatalMsg) return;
  std::ostringstream usage;
  PrintUsage(usage);
  std::fputs(usage.str().c_str(), stdout);
  std::fflush(stdout);
  std::_Exit(kExitSuccess);
}

void OnStartForWindow(QtMsgType type, const QMessageLogContext&, const QString& message) {
  PassOn(type, message);
  if (type != QtFatalMsg) return;
  std::fprintf(stderr, "portwright: cannot open the window: %s\n%s", qPrintable(message),
               kNoWindowHint);
  std::fflush(stderr);
  std::_Exit(kExitEscapedFailure);
}

}  // namespace

int RunInteractive(int argc, char** argv, Mode mode, Operations& operations,
                   CollectedNotices* notices) {
  const std::string missing =
      MissingDisplayReason([](const char* name) { return std::getenv(name); });
  if (!missing.empty()) {
    if (mode == Mode::kUsage) {
      PrintUsage(std::cout);
      return kExitSuccess;
    }
    std::cerr << NotAModeLine(argc, argv) << "portwright: cannot open the window: " << missing
              << '\n'
              << kNoWindowHint;
    return kExitEscapedFailure;
  }
  if (mode == Mode::kInteractive) std::cerr << NotAModeLine(argc, argv);

  // Only the program's name goes to Qt: the argument text is the mode word, not Qt options.
  char fallback_name[] = "portwright";
  int qt_argc = 1;
  char* qt_argv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallback_name, nullptr};
  qInstallMessageHandler(mode == Mode::kUsage ? OnStartForUsage : OnStartForWindow);
  QApplication application(qt_argc, qt_argv);
  qInstallMessageHandler(nullptr);

  MessageBoxPresenter presenter;
  if (mode == Mode::kUsage) return ShowUsage(presenter);
  FrmMain window(operations, presenter, notices);
  window.show();
  return application.exec();
}

}  // namespace portwright
