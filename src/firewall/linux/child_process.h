#pragma once

#include <chrono>
#include <string>
#include <vector>

// Another firewall's command-line tools (ufw, iptables), run without a shell and with a bound
// on how long they may take.
namespace portwright::fw {

struct ChildRun {
  int status = -1;     // the exit status; -1 when the program ended by a signal
  std::string output;  // standard output and standard error together, the first 1 MiB
};

// Runs `argv` (argv[0] a full path) with the environment `env`, standard input from
// /dev/null and no other descriptor of this process open (close-on-exec or not). The program starts
// with no signal blocked and every signal at its default action, whatever this process blocks or
// ignores (keep --watch blocks its stop signals), in a process group of its own. When it has not
// ended `deadline` after it started, its whole process group is killed and Failure (kTimeout) is
// thrown; signals that interrupt the waiting are no failure. Throws Failure naming the program when
// it cannot be started.
ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  std::chrono::milliseconds deadline);

}  // namespace portwright::fw
