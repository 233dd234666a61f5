// Runs the real executable in an unattended mode with no display. It runs inside a network
// namespace of its own (only a loopback that is down) and without capabilities, so that
// whatever backends the executable links can neither reach the network nor change the host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/lab_required.h"
#include "support/temp_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
  bool finished = false;
  int status = -1;  // exit status, or 128 + signal
};

// Runs argv with the environment given, output to `log`; kills it at the deadline.
Outcome RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const fs::path& log, std::chrono::seconds deadline) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDONLY);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    if (null >= 0) dup2(null, 0);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  Outcome outcome;
  if (pid < 0) return outcome;
  const auto end = std::chrono::steady_clock::now() + deadline;
  int wstatus = 0;
  while (true) {
    const pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() >= end) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  outcome.finished = true;
  outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return outcome;
}

std::string Find(const char* name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    const fs::path candidate = fs::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

std::vector<std::string> EnvironmentWithoutDisplay() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=")) continue;
    env.push_back(entry);
  }
  return env;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class NoDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  }
  portwright::testing::TempFolder temp_{"pw-nodisplay"};
  const fs::path folder_ = temp_.path();
};

TEST_F(NoDisplayTest, QueryEndsWithoutADisplay) {
  const std::string unshare = Find("unshare");
  if (unshare.empty())
    PORTWRIGHT_LAB_UNAVAILABLE("no unshare: the executable is not run outside a namespace");
  const auto probe = RunProcess({unshare, "-Un", "/bin/true"}, EnvironmentWithoutDisplay(),
                                folder_ / "probe.log", std::chrono::seconds(10));
  if (!probe.finished || probe.status != 0) {
    PORTWRIGHT_LAB_UNAVAILABLE("no user and network namespaces here: " +
                               ReadAll(folder_ / "probe.log"));
  }

  // A copy, so that the program's folder is this test's own.
  const fs::path program = folder_ / "portwright";
  fs::copy_file(PORTWRIGHT_EXECUTABLE, program);
  const bool store_existed = fs::exists("/var/lib/portwright");

  const auto outcome =
      RunProcess({unshare, "-Un", program.string(), "QUERY"}, EnvironmentWithoutDisplay(),
                 folder_ / "run.log", std::chrono::seconds(60));
  const std::string output = ReadAll(folder_ / "run.log");

  ASSERT_TRUE(outcome.finished) << "QUERY did not end within 60 s: " << output;
  // No firewall backend answers a query without privileges and no gateway answers here, so
  // a result reports an error; a crash or an abort would show as another status.
  EXPECT_EQ(outcome.status, 1) << output;
  EXPECT_EQ(output.find("display"), std::string::npos) << output;
  EXPECT_EQ(output.find("qt."), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(folder_ / "Kessamund.xml"));
  if (!store_existed) {
    EXPECT_FALSE(fs::exists("/var/lib/portwright")) << "QUERY changed the host";
  }
}

}  // namespace
