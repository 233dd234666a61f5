#include "firewall/linux/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "core/failure.h"

namespace portwright::fw {
namespace {

using std::chrono::milliseconds;
const std::vector<std::string> kEnv = {"PATH=/usr/bin:/bin", "LC_ALL=C"};

ChildRun Shell(const std::string& script, milliseconds deadline = milliseconds(20000)) {
  return RunChild({"/bin/sh", "-c", script}, kEnv, deadline);
}

// Interrupts the thread that made it with SIGUSR1, whose handler does not restart calls,
// every millisecond while it lives.
class Interrupter {
 public:
  Interrupter() : target_(::pthread_self()) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: every slow call the signal meets fails with EINTR
    ::sigaction(SIGUSR1, &action, &old_);
    thread_ = std::thread([this] {
      while (!stop_) {
        ::pthread_kill(target_, SIGUSR1);
        std::this_thread::sleep_for(milliseconds(1));
      }
    });
  }
  ~Interrupter() {
    stop_ = true;
    thread_.join();
    ::sigaction(SIGUSR1, &old_, nullptr);
  }

 private:
  pthread_t target_;
  struct sigaction old_ {};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(RunChild, SignalsThatInterruptTheWaitChangeNothing) {
  Interrupter interrupter;
  struct Case {
    const char* script;
    int status;
    const char* output;
  } cases[] = {
      // The output closes long before the end: the wait for the end is what gets interrupted.
      {"exec >&- 2>&-; sleep 0.5; exit 3", 3, ""},
      {"for i in 1 2 3 4 5; do echo line$i; sleep 0.1; done", 0,
       "line1\nline2\nline3\nline4\nline5\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const ChildRun run = Shell(c.script);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.output, c.output);
  }
}

// The signals 1 to 31 of a signal mask line of /proc/PID/status ("SigBlk:\t<hex>"). The C
// library's own real-time signals above them are its business: it sets them up afresh in every
// program it starts.
unsigned long StandardSignals(const std::string& status, const std::string& name) {
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(name + ":", 0) == 0) {
      return std::stoul(line.substr(name.size() + 1), nullptr, 16) & 0x7fffffffUL;
    }
  }
  ADD_FAILURE() << "no " << name << " in " << status;
  return ~0UL;
}

TEST(RunChild, TheProgramStartsWithNoSignalBlockedOrIgnoredInAGroupOfItsOwn) {
  // As keep --watch holds its stop signals, and as a parent may ignore some.
  sigset_t stop, old;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &stop, &old), 0);
  struct sigaction ignore {
  }, old_hup{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &ignore, &old_hup);
  const ChildRun run = RunChild({"/bin/cat", "/proc/self/status"}, kEnv, milliseconds(20000));
  const ChildRun group = Shell("ps -o pgid= -p $$; ps -o pid= -p $$");
  ::sigaction(SIGHUP, &old_hup, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(StandardSignals(run.output, "SigBlk"), 0UL) << "blocked";
  EXPECT_EQ(StandardSignals(run.output, "SigIgn"), 0UL) << "ignored";
  std::istringstream ids(group.output);
  long pgid = 0, pid = 0;
  ids >> pgid >> pid;
  EXPECT_EQ(pgid, pid) << group.output;
  EXPECT_NE(pgid, static_cast<long>(::getpgrp()));
}

// Whether the process is gone: not there, or a zombie that nothing runs in any more.
bool Gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  if (text.empty()) return true;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool Eventually(const std::function<bool()>& condition, milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// The shell's start, its background sleep and its writing down of its process id all happen
// inside the deadline; on a loaded machine a short one may not be enough for that, so the test
// grows it until the shell got that far (the test is about what happens after).
constexpr milliseconds kFirstDeadline(500);
constexpr milliseconds kLastDeadline(32000);

pid_t ReadPid(const std::filesystem::path& pid_file) {
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  std::filesystem::remove(pid_file);
  return pid;
}

TEST(RunChild, AProgramThatOutlastsItsDeadlineIsStoppedWithEverythingItStarted) {
  const auto pid_file =
      std::filesystem::temp_directory_path() / ("pw-child-" + std::to_string(::getpid()) + ".pid");
  pid_t background = 0;
  for (milliseconds deadline = kFirstDeadline; background <= 0 && deadline <= kLastDeadline;
       deadline *= 2) {
    SCOPED_TRACE(deadline.count());
    std::filesystem::remove(pid_file);
    try {
      Shell("sleep 60 & echo $! > " + pid_file.string() + "; exec sleep 60", deadline);
      ADD_FAILURE() << "a program that did not end was reported as ended";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), error::kTimeout);
      const std::string within = deadline.count() % 1000 == 0
                                     ? std::to_string(deadline.count() / 1000) + " seconds"
                                     : std::to_string(deadline.count()) + " ms";
      EXPECT_NE(failure.description().find("/bin/sh did not end within " + within),
                std::string::npos)
          << failure.description();
    }
    background = ReadPid(pid_file);
  }
  ASSERT_GT(background, 0) << "the shell never started its background sleep";
  EXPECT_TRUE(Eventually([&] { return Gone(background); }, milliseconds(10000)))
      << "what the program started in the background outlived it";
}

TEST(RunChild, WhatTheProgramLeftBehindIsStoppedOnceItEnded) {
  const auto pid_file = std::filesystem::temp_directory_path() /
                        ("pw-child-left-" + std::to_string(::getpid()) + ".pid");
  // The program ends at once; what it left holds the output open, so the run lasts until the
  // deadline. A deadline too short for the shell to end is grown.
  std::optional<ChildRun> run;
  pid_t background = 0;
  for (milliseconds deadline = kFirstDeadline; !run && deadline <= kLastDeadline; deadline *= 2) {
    std::filesystem::remove(pid_file);
    try {
      run = Shell("sleep 60 & echo $! > " + pid_file.string() + "; echo done; exit 4", deadline);
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), error::kTimeout) << failure.description();
    }
    background = ReadPid(pid_file);
    if (!run && background > 0) {
      EXPECT_TRUE(Eventually([&] { return Gone(background); }, milliseconds(10000)));
    }
  }
  ASSERT_TRUE(run) << "the shell never ended";
  EXPECT_EQ(run->status, 4);
  EXPECT_EQ(run->output, "done\n");
  ASSERT_GT(background, 0);
  EXPECT_TRUE(Eventually([&] { return Gone(background); }, milliseconds(10000)));
}

// A descriptor of ours that is not close-on-exec (as libcurl's sockets are not) never reaches
// the program: it could hold the gateway's connection open, or write into it.
TEST(RunChild, TheProgramGetsNoDescriptorOfOursButItsStandardThree) {
  const int inherited = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(inherited, 0);
  const int high = ::fcntl(inherited, F_DUPFD, 57);  // neither is close-on-exec
  ASSERT_GE(high, 57);
  const ChildRun run =
      Shell("for fd in " + std::to_string(inherited) + " " + std::to_string(high) +
            "; do [ -e /proc/$$/fd/$fd ] && echo \"$fd open\"; done; echo checked");
  ::close(high);
  ::close(inherited);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "checked\n");
}

TEST(RunChild, AProgramThatCannotStartIsAFailureNamingIt) {
  try {
    RunChild({"/no/such/program"}, kEnv, milliseconds(1000));
    ADD_FAILURE() << "started";
  } catch (const Failure& failure) {
    EXPECT_NE(failure.description().find("/no/such/program"), std::string::npos)
        << failure.description();
  }
}

}  // namespace
}  // namespace portwright::fw
