/*
 * Gives each test a host filtered by real firewalld or ufw without touching the machine's own
 * files. The test binary first moves the process into private namespaces, which the base SetUp
 * checks before it mounts anything. That SetUp then lays overlays over /etc, /usr and /var, puts a
 * tmpfs on /run and links a peer namespace by veth; the derived fixtures start their firewall on
 * top. Teardown runs the other way: daemons first, then the peer, the loaded rules and the mounts.
 */
#include "host_firewalls_lab.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace portwright::lab {

// The first variable that is set and not empty decides, with no fallback to the next. With only
// HOME=/home/u, the result is /home/u/.cache/portwright-firewalls/root, provided that it holds
// .complete.
std::filesystem::path UnpackedFirewalls() {
  std::filesystem::path cache;
  if (const char* c = std::getenv("PORTWRIGHT_FIREWALL_CACHE"); c && *c) {
    cache = c;
  } else if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) {
    cache = std::filesystem::path(x) / "portwright-firewalls";
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    cache = std::filesystem::path(h) / ".cache" / "portwright-firewalls";
  }
  // With an error code, exists() reports a path it cannot examine as absent instead of throwing.
  std::error_code ec;
  if (cache.empty() || !std::filesystem::exists(cache / "root" / ".complete", ec)) return {};
  return cache / "root";
}

namespace {

constexpr const char* kOriginalMounts = "PORTWRIGHT_LAB_ORIGINAL_MOUNT_NS";

// The inode number of the /proc entry identifies the namespace; 0 stands for a failed stat.
ino_t MountNamespace() {
  struct stat st {};
  return ::stat("/proc/self/ns/mnt", &st) == 0 ? st.st_ino : 0;
}

// The overlays must never land on the machine's own /etc and /usr.
bool InPrivateMountNamespace() {
  const char* original = std::getenv(kOriginalMounts);
  // With 100 recorded, a current number of 100 gives false and 200 gives true. A missing record or
  // a failed stat also gives false, so doubt ends in a skipped or failed test and not in a mount.
  return original != nullptr && MountNamespace() != 0 &&
         std::to_string(MountNamespace()) != original;
}

}  // namespace

// The mount namespace's number has to be recorded before unshare: afterwards /proc/self/ns/mnt
// already shows the new one, and the later comparison would find no difference.
bool EnterPrivateNamespaces() {
  if (!EnterPrivateNetworkNamespace()) return false;
  ::setenv(kOriginalMounts, std::to_string(MountNamespace()).c_str(), 1);
  if (::unshare(CLONE_NEWNS) != 0) return false;
  // Nothing mounted here may reach the machine's own mount table.
  return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// The argument array is built before the fork and ends in the null pointer that execvp needs. It
// borrows the strings of argv, which outlive the call. A program that cannot be executed shows up
// as a child that exits with 127, not as an error here.
Daemon::Daemon(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // dup2 does not copy the close-on-exec flag, so descriptors 1 and 2 survive the exec while
    // this one closes.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::setpgid(0, 0);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
}

// Asks with SIGTERM, polls every 20 ms for about five seconds, then kills. Both ways out reap the
// child, so no zombie remains.
Daemon::~Daemon() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Daemon::running() const {
  int status = 0;
  return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
}

// The condition is tested before the clock, so it runs at least once even with a zero deadline. A
// slow condition can overrun the deadline, since it is never interrupted.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void HostFirewallLab::SetUp() {
  if (!InPrivateNetworkNamespace() || !InPrivateMountNamespace())
    PORTWRIGHT_LAB_UNAVAILABLE("needs root and namespaces of its own");
  const auto tree = UnpackedFirewalls();
  if (tree.empty())
    PORTWRIGHT_LAB_UNAVAILABLE("firewalld and ufw are not unpacked: run scripts/firewall-packages");
  const auto overlays = folder_.path() / "overlays";
  // /var and /run of the test's own: the firewalls' state, logs and Portwright's store.
  for (const std::string dir : {"etc", "usr", "var"}) {
    // overlayfs wants the upper and work directories on one filesystem, hence the common parent.
    const auto up = overlays / dir / "up";
    const auto work = overlays / dir / "work";
    std::filesystem::create_directories(up);
    std::filesystem::create_directories(work);
    // The leftmost lower layer wins, so for etc "TREE/etc:/etc" lets unpacked files hide the
    // machine's. A directory that the tree lacks gets the machine's own as its only lower layer.
    const std::string lower =
        std::filesystem::exists(tree / dir) ? (tree / dir).string() + ":/" + dir : "/" + dir;
    const std::string options =
        "lowerdir=" + lower + ",upperdir=" + up.string() + ",workdir=" + work.string();
    ASSERT_EQ(::mount("overlay", ("/" + dir).c_str(), "overlay", 0, options.c_str()), 0)
        << "overlay on /" << dir << ": " << std::strerror(errno);
    // Noted only once mounted, so TearDown detaches just what is there after a failure half-way.
    mounts_.push_back("/" + dir);
  }
  ASSERT_EQ(::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
  mounts_.push_back("/run");

  // Set before the commands run, so that TearDown also removes a peer that was only partly set up.
  peer_ = "pwhf" + std::to_string(::getpid());
  const auto r =
      Sh("set -e; ip netns add " + peer_ + "; ip link add hf0 type veth peer name hf1 netns " +
         peer_ + "; ip addr add 10.66.1.1/24 dev hf0; ip link set hf0 up; ip netns exec " + peer_ +
         " sh -ec 'ip link set lo up; ip addr add 10.66.1.2/24 dev hf1;"
         " ip link set hf1 up'");
  ASSERT_EQ(r.status, 0) << r.output;
}

// GoogleTest calls this even when SetUp skipped or failed, so each step must cope with missing
// pieces.
void HostFirewallLab::TearDown() {
  if (!peer_.empty()) Sh("ip netns del " + peer_ + "; ip link del hf0");
  // The tests share the binary's network namespace: nothing one of them loaded may filter the
  // next one's traffic.
  if (InPrivateNetworkNamespace()) {
    // nft does not see the legacy tables, so they are flushed separately. With v empty the file is
    // /proc/net/ip_tables_names, with 6 it is ip6_tables_names; the grep limits this to families
    // whose filter table is loaded.
    Sh("nft flush ruleset; for v in '' 6; do grep -qx filter /proc/net/ip${v}_tables_names && "
       "{ ip${v}tables-legacy -F; ip${v}tables-legacy -X; }; done 2>/dev/null");
  }
  // Last mounted goes first; MNT_DETACH lets a mount go even while something still uses it.
  for (auto m = mounts_.rbegin(); m != mounts_.rend(); ++m) ::umount2(m->c_str(), MNT_DETACH);
}

bool HostFirewallLab::Reachable(int port) {
  return TcpConnects(peer_, kHost, port);
}

void FirewalldLab::SetUp() {
  HostFirewallLab::SetUp();
  // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
  // checked here before anything is started.
  if (IsSkipped() || HasFatalFailure()) return;
  const auto socket = folder_.path() / "system_bus";
  const auto config = folder_.path() / "bus.conf";
  {
    // A system bus whose policies are the machine's and the unpacked firewalld's (both
    // under /usr/share/dbus-1/system.d through the overlay).
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>system</type>\n  <listen>unix:path="
        << socket.string()
        << "</listen>\n  <auth>EXTERNAL</auth>\n"
           // Only root reaches the socket in the test's folder; on it, anything goes.
           "  <policy context=\"default\">\n    <allow user=\"root\"/>\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n"
           "  <includedir>/usr/share/dbus-1/system.d</includedir>\n"
           "  <includedir>"
        << (folder_.path() / "bus.d").string() << "</includedir>\n</busconfig>\n";
  }
  std::filesystem::create_directories(folder_.path() / "bus.d");
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
  bus_ = std::make_unique<Daemon>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                               "--nopidfile"},
      folder_.path() / "bus.log");
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(5)))
      << "the lab's system bus did not start";
  if (backend_ != Backend::kNftables) {
    const auto r =
        Sh("set -e; sed -i 's/^FirewallBackend=.*/FirewallBackend=iptables/' "
           "/etc/firewalld/firewalld.conf");
    ASSERT_EQ(r.status, 0) << r.output;
  }
  if (backend_ == Backend::kIptablesLegacy) {
    // For example, /etc/alternatives/iptables-restore comes to point at
    // /usr/sbin/iptables-legacy-restore. The links must be in place before firewalld starts below.
    std::string links = "set -e";
    for (const std::string family : {"iptables", "ip6tables"}) {
      for (const std::string tool : {"", "-restore", "-save"}) {
        links += "; ln -sfn /usr/sbin/" + family + "-legacy" + tool + " /etc/alternatives/" +
                 family + tool;
      }
    }
    const auto r = Sh(links);
    ASSERT_EQ(r.status, 0) << r.output;
  }
  firewalld_ = std::make_unique<Daemon>(
      std::vector<std::string>{"/usr/sbin/firewalld", "--nofork", "--nopid", "--log-file",
                               (folder_.path() / "firewalld.log").string()},
      folder_.path() / "firewalld.out");
  // A started process is not yet ready, so firewall-cmd is polled until firewalld answers over the
  // bus.
  ASSERT_TRUE(WaitFor([&] { return FirewallCmd("--state").status == 0; }, std::chrono::seconds(20)))
      << Sh("cat " + (folder_.path() / "firewalld.out").string() + " " +
            (folder_.path() / "firewalld.log").string())
             .output;
}

void FirewalldLab::TearDown() {
  // firewalld goes before the bus it talks through, and both before the base class detaches the
  // mounts they run from.
  firewalld_.reset();
  bus_.reset();
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  HostFirewallLab::TearDown();
}

CommandResult FirewalldLab::FirewallCmd(const std::string& arguments) {
  return Sh("/usr/bin/firewall-cmd " + arguments);
}

void FirewalldLab::Refuse(const std::string& interface, const std::string& member) {
  const auto file = folder_.path() / "bus.d" / "refuse.conf";
  if (member.empty()) {
    // Removing a file that does not exist is no error, so lifting a refusal twice is harmless.
    std::filesystem::remove(file);
  } else {
    // Mandatory rules come after every other policy, root's included.
    std::ofstream(file) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n  <policy context=\"mandatory\">\n"
                           "    <deny send_destination=\"org.fedoraproject.FirewallD1\" "
                           "send_interface=\""
                        << interface << "\" send_member=\"" << member
                        << "\"/>\n  </policy>\n</busconfig>\n";
  }
  // The temporary stream was destroyed at the end of its statement, so the bus rereads a
  // completely written file.
  const auto reloaded =
      Sh("dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
         "org.freedesktop.DBus.ReloadConfig");
  ASSERT_EQ(reloaded.status, 0) << reloaded.output;
}

void UfwLab::SetUp() {
  HostFirewallLab::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  // What the package's installation would do: the rules files in place. Kernel modules and
  // sysctl settings reach beyond the namespace, so ufw is told to leave them alone.
  const auto r = Sh(
      "set -e; cp /usr/share/ufw/iptables/*.rules /etc/ufw/; cp /usr/share/ufw/ufw.conf /etc/ufw/;"
      " sed -i 's/^IPT_SYSCTL=.*/IPT_SYSCTL=/; s/^IPT_MODULES=.*/IPT_MODULES=\"\"/' "
      "/etc/default/ufw; /usr/sbin/ufw --force enable");
  ASSERT_EQ(r.status, 0) << r.output;
}

// No daemon to stop: the base class flushes the rules that ufw loaded and detaches the overlay
// that holds its files.
void UfwLab::TearDown() {
  HostFirewallLab::TearDown();
}

CommandResult UfwLab::Ufw(const std::string& arguments) {
  return Sh("/usr/sbin/ufw " + arguments);
}

}  // namespace portwright::lab
