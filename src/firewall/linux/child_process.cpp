#include "firewall/linux/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/failure.h"
#include "core/file_io.h"

namespace portwright::fw {
namespace {

constexpr std::size_t kOutputCap = 1u << 20;

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// Both ends of a pipe, closed when they go out of scope.
struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void Close(int end) {
    if (fds[end] >= 0) ::close(fds[end]);
    fds[end] = -1;
  }
};

// The spawn's attributes: a clean signal state and a process group of the child's own.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    // Ignored signals stay ignored across exec, so each one is set back to its default.
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setpgroup(&attributes_, 0);
    posix_spawnattr_setflags(
        &attributes_,
        static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

class FileActions {
 public:
  explicit FileActions(int output) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_adddup2(&actions_, output, 1);
    posix_spawn_file_actions_adddup2(&actions_, output, 2);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    // Not every descriptor of ours is close-on-exec (libcurl's sockets to the gateway are
    // not): the program gets none of them.
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Waits until `end` for the child to end, leaving it unreaped so that its process id, and so
// its group's, stays taken; false when it has not ended by then.
bool Ended(pid_t pid, Clock::time_point end) {
  for (;;) {
    siginfo_t info{};
    const int done = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (done == 0 && info.si_pid == pid) return true;
    if (done < 0 && errno != EINTR) return true;  // not our child any more: nothing to wait for
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  std::chrono::milliseconds deadline) {
  const std::string program = argv.empty() ? std::string() : argv.front();
  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = env;
  auto args = Pointers(arguments);
  auto envp = Pointers(environment);

  Pipe pipe;
  if (::pipe2(pipe.fds, O_CLOEXEC) != 0) throw FailureFromErrno(errno, "running " + program);
  pid_t pid = -1;
  int spawned = 0;
  {
    SpawnAttributes attributes;
    FileActions actions(pipe.fds[1]);
    spawned = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), args.data(),
                            envp.data());
  }
  pipe.Close(1);
  if (spawned != 0) throw FailureFromErrno(spawned, "running " + program);

  const auto end = Clock::now() + deadline;
  ChildRun run;
  bool open = true;
  while (open) {
    const int left = MillisecondsLeft(end);
    if (left == 0) break;
    pollfd p{pipe.fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, left);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[4096];
    const auto n = ::read(pipe.fds[0], buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      open = false;
      break;
    }
    if (run.output.size() < kOutputCap) {
      run.output.append(buffer,
                        std::min(static_cast<std::size_t>(n), kOutputCap - run.output.size()));
    }
  }
  // Output closed, or time up: what is left of the deadline goes to the program's end.
  const bool ended = Ended(pid, end);
  // The group holds whatever the program started; nothing of it may outlive the deadline,
  // nor hold our pipe past it.
  if (!ended || open) ::kill(-pid, SIGKILL);
  pipe.Close(0);
  const int status = Reap(pid);
  if (!ended) {
    const auto ms = deadline.count();
    throw Failure(error::kTimeout, program + " did not end within " +
                                       (ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds"
                                                       : std::to_string(ms) + " ms") +
                                       "; it was stopped, with every process it had started");
  }
  run.status = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace portwright::fw
