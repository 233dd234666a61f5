#pragma once

#include <memory>

// The console's output code page while the command-line program runs. The program writes
// UTF-8; a console that decodes it with another code page shows non-ASCII names and paths
// garbled.
namespace portwright {

inline constexpr unsigned kUtf8CodePage = 65001;

// The output code page of the console the process writes to.
class ConsoleCodePage {
 public:
  virtual ~ConsoleCodePage() = default;
  // The code page, or 0 when the process has no console.
  virtual unsigned Get() = 0;
  // Whether the console took it.
  virtual bool Set(unsigned code_page) = 0;
  // Where Ctrl+C, Ctrl+Break or closing the console ends the process without unwinding (the
  // system's default handling on Windows), puts `code_page` back first; 0: nothing to put
  // back.
  virtual void RestoreWhenInterrupted(unsigned /*code_page*/) {}
};

// What the console control handler does (console_output_windows.cpp, Windows only): puts back
// the code page armed by RestoreWhenInterrupted and returns false, so that the next handler,
// or the system's default, goes on. Called by tests as the system calls it.
bool OnConsoleInterrupt(unsigned long control);

// This process's console (console_output_windows.cpp); elsewhere output is bytes as written
// and there is no code page (Get gives 0).
std::unique_ptr<ConsoleCodePage> ThisProcessConsole();

// While it lives, the console decodes output as UTF-8; when it goes, or Ctrl+C ends the
// program, the console gets back the code page it had, since the setting belongs to the
// console and outlives the program.
// Output into a pipe or a file is left as it is.
class Utf8ConsoleOutput {
 public:
  explicit Utf8ConsoleOutput(ConsoleCodePage& console);
  Utf8ConsoleOutput(const Utf8ConsoleOutput&) = delete;
  Utf8ConsoleOutput& operator=(const Utf8ConsoleOutput&) = delete;
  ~Utf8ConsoleOutput();

 private:
  ConsoleCodePage& console_;
  unsigned previous_ = 0;
  bool changed_ = false;
};

}  // namespace portwright
