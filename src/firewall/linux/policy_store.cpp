/*
 * Keeps the firewall policy as an XML file and turns it to and from a Policy. Reading goes from
 * ReadText through ParsePolicy, which checks numbers and flags and throws rather than return part
 * of a policy; writing goes from SerializePolicy to an atomic replacement of the file. Read and
 * Write take no lock themselves, so a caller that reads, changes and writes back has to hold the
 * result of LockExclusive throughout, or another process's change in between is lost. The rendered
 * ruleset is saved beside the store in the same way.
 */
#include "firewall/linux/policy_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <pugixml.hpp>

#include "core/failure.h"
#include "core/file_io.h"
#include "core/text.h"

namespace portwright::fw {
namespace {

constexpr const char* kRoot = "PortwrightFirewall";
constexpr auto kLockWait = std::chrono::seconds(20);
// At this pace a wait that runs into the limit makes at most about 4000 tries.
constexpr auto kLockPoll = std::chrono::milliseconds(5);

[[noreturn]] void ThrowErrno(const std::string& what, int err) {
  Failure failure = FailureFromErrno(err, what);
  // A refused firewall change begins with these words wherever it was refused.
  if (failure.number() == error::kAccessDenied) {
    throw Failure(failure.number(), "access denied: " + failure.description());
  }
  throw failure;
}

// Every number in the store is checked; a hand-edited store with nonsense is refused whole.
std::int32_t ReadNumber(const pugi::xml_node& node, const char* name, std::int32_t low,
                        std::int32_t high, const std::string& origin) {
  const std::string_view text = node.attribute(name).as_string();
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one number: "6x" stops before its end, " 6" and "+6" do not start as
  // one, and a value too large for 32 bits sets `ec`. A missing attribute reads as empty text and
  // is refused too.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    throw Failure(error::kInvalidData, "the firewall store " + origin +
                                           " is damaged: " + node.name() + "/@" + name + " is \"" +
                                           std::string(text) + "\", not a number from " +
                                           std::to_string(low) + " to " + std::to_string(high));
  }
  return value;
}

// Exactly "Y" or "N" is accepted; "y" or a missing attribute is damage, not a silent false.
bool ReadFlag(const pugi::xml_node& node, const char* name, const std::string& origin) {
  const std::string_view text = node.attribute(name).as_string();
  if (text == "Y") return true;
  if (text == "N") return false;
  throw Failure(error::kInvalidData, "the firewall store " + origin +
                                         " is damaged: " + node.name() + "/@" + name + " is \"" +
                                         std::string(text) + "\", not Y or N");
}

void WriteStoreFile(const std::filesystem::path& path, std::string_view content) {
  WriteFileAtomically(path.string(), content,
                      AtomicWriteOptions{.mode = 0644, .flush_folder = false});
}

}  // namespace

// ParsePolicy starts from this list and only switches its entries on or off, so a service the
// store does not mention stays disabled and the order stays the one given here.
Policy DefaultPolicy() {
  Policy policy;
  policy.services = {
      {kServiceFileAndPrint, false}, {kServiceUpnp, false}, {kServiceRemoteDesktop, false}};
  return policy;
}

std::string SerializePolicy(const Policy& policy) {
  // Written by hand rather than through a DOM: every change writes the whole store, and
  // building a document of every entry first costs several times as much. The text is what
  // pugixml writes for the same document.
  std::string out;
  // A size estimate that saves reallocations, 1856 bytes for ten entries; longer text still grows
  // the string.
  out.reserve(256 + 160 * (policy.applications.size() + policy.ports.size()));
  auto attribute = [&out](const char* name, std::string_view value) {
    // Without a NUL, find returns npos and the whole value is kept.
    value = value.substr(0, value.find('\0'));  // where a C string would end
    out += ' ';
    out += name;
    out += "=\"";
    AppendXmlEscaped(out, value, XmlEscaping::kAttributeAsPugixml, name);
    out += '"';
  };
  auto number = [&attribute](const char* name, std::int32_t value) {
    attribute(name, std::to_string(value));
  };
  out += "<?xml version=\"1.0\"?>\n<";
  out += kRoot;
  out += " version=\"1\">\n  <Profile";
  attribute("FirewallEnabled", YesNo(policy.firewall_enabled));
  attribute("ExceptionsNotAllowed", YesNo(policy.exceptions_not_allowed));
  out += " />\n";
  // An empty list is one self-closing element, so the closing tag further down is written under
  // the opposite condition.
  out += policy.services.empty() ? "  <Services />\n" : "  <Services>\n";
  for (const auto& s : policy.services) {
    out += "    <Service";
    number("Type", s.type);
    attribute("Enabled", YesNo(s.enabled));
    out += " />\n";
  }
  if (!policy.services.empty()) out += "  </Services>\n";
  out += policy.applications.empty() ? "  <AuthorizedApplications />\n"
                                     : "  <AuthorizedApplications>\n";
  for (const auto& a : policy.applications) {
    out += "    <Application";
    attribute("Name", a.name);
    attribute("ProcessImageFileName", a.path);
    number("IpVersion", a.ip_version);
    number("Scope", a.scope);
    attribute("RemoteAddresses", a.remote_addresses);
    attribute("Enabled", YesNo(a.enabled));
    out += " />\n";
  }
  if (!policy.applications.empty()) out += "  </AuthorizedApplications>\n";
  out += policy.ports.empty() ? "  <GloballyOpenPorts />\n" : "  <GloballyOpenPorts>\n";
  for (const auto& p : policy.ports) {
    out += "    <OpenPort";
    attribute("Name", p.name);
    number("Port", p.port);
    number("Protocol", p.protocol);
    number("IpVersion", p.ip_version);
    number("Scope", p.scope);
    attribute("RemoteAddresses", p.remote_addresses);
    attribute("Enabled", YesNo(p.enabled));
    attribute("BuiltIn", YesNo(p.built_in));
    out += " />\n";
  }
  if (!policy.ports.empty()) out += "  </GloballyOpenPorts>\n";
  out += "</";
  out += kRoot;
  out += ">\n";
  return out;
}

// Sections may be absent: a missing pugixml node has no children, so its list stays empty or at
// its default. An element that is present must have its checked attributes, as one bad value
// throws and the policy built so far is dropped.
Policy ParsePolicy(std::string_view xml, const std::string& origin) {
  pugi::xml_document doc;
  // No end-of-line normalisation: a carriage return in a name must survive.
  const unsigned options = pugi::parse_default & ~pugi::parse_eol;
  const auto parsed = doc.load_buffer(xml.data(), xml.size(), options, pugi::encoding_utf8);
  if (!parsed) {
    throw Failure(error::kInvalidData, "the firewall store " + origin +
                                           " is not readable XML: " + parsed.description() +
                                           " at offset " + std::to_string(parsed.offset));
  }
  const auto root = doc.child(kRoot);
  if (!root) {
    throw Failure(error::kInvalidData,
                  "the firewall store " + origin + " has no " + kRoot + " element");
  }
  Policy policy = DefaultPolicy();
  if (const auto profile = root.child("Profile")) {
    policy.firewall_enabled = ReadFlag(profile, "FirewallEnabled", origin);
    policy.exceptions_not_allowed = ReadFlag(profile, "ExceptionsNotAllowed", origin);
  }
  for (const auto node : root.child("Services").children("Service")) {
    const auto type = ReadNumber(node, "Type", 0, 2, origin);
    for (auto& s : policy.services) {
      // When a type is listed twice, the last one decides.
      if (s.type == type) s.enabled = ReadFlag(node, "Enabled", origin);
    }
  }
  for (const auto node : root.child("AuthorizedApplications").children("Application")) {
    ApplicationRecord a;
    a.name = node.attribute("Name").as_string();
    a.path = node.attribute("ProcessImageFileName").as_string();
    a.ip_version = ReadNumber(node, "IpVersion", 0, 2, origin);
    a.scope = ReadNumber(node, "Scope", 0, 1, origin);
    // The scope decides; older stores wrote "*" beside a local-subnet scope.
    a.remote_addresses = RemoteAddressesOfScope(a.scope);
    a.enabled = ReadFlag(node, "Enabled", origin);
    policy.applications.push_back(std::move(a));
  }
  for (const auto node : root.child("GloballyOpenPorts").children("OpenPort")) {
    PortRecord p;
    p.name = node.attribute("Name").as_string();
    p.port = ReadNumber(node, "Port", 1, 65535, origin);
    // The range check only bounds the number; the test after it narrows it to TCP and UDP, so
    // protocol 1 passes here and is refused there.
    p.protocol = ReadNumber(node, "Protocol", 0, 255, origin);
    if (p.protocol != kProtocolTcp && p.protocol != kProtocolUdp) {
      throw Failure(error::kInvalidData, "the firewall store " + origin + " is damaged: protocol " +
                                             std::to_string(p.protocol) + " is neither 6 nor 17");
    }
    p.ip_version = ReadNumber(node, "IpVersion", 0, 2, origin);
    p.scope = ReadNumber(node, "Scope", 0, 1, origin);
    // The scope decides; older stores wrote "*" beside a local-subnet scope.
    p.remote_addresses = RemoteAddressesOfScope(p.scope);
    p.enabled = ReadFlag(node, "Enabled", origin);
    p.built_in = ReadFlag(node, "BuiltIn", origin);
    policy.ports.push_back(std::move(p));
  }
  return policy;
}

// Resolves symbolic links in the part of the path that exists and normalises the rest, so
// different spellings of one program compare equal. The answer depends on the file system at the
// time of the call. If resolving fails, only the text is normalised: "/usr/bin/../sbin/x" becomes
// "/usr/sbin/x" with links left as they are.
std::string ProgramIdentity(const std::string& path) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(path, ec);
  if (ec) return std::filesystem::path(path).lexically_normal().string();
  return canonical.string();
}

PolicyStore::PolicyStore(std::filesystem::path store_path) : path_(std::move(store_path)) {}

// A sibling of the store: for "/a/b.xml" this is "/a/ruleset.nft".
std::filesystem::path PolicyStore::RulesetPath() const {
  return path_.parent_path() / "ruleset.nft";
}

std::filesystem::path PolicyStore::FirewalldRecordPath() const {
  return path_.parent_path() / "firewalld-runtime";
}

Policy PolicyStore::Read() const {
  const auto text = ReadText();
  // Only an absent file means the defaults. An empty one is present, goes to ParsePolicy and is
  // refused.
  return text ? ParsePolicy(*text, path_.string()) : DefaultPolicy();
}

std::optional<std::string> PolicyStore::ReadText() const {
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    // Saved at once, since later calls may overwrite errno.
    const int err = errno;
    if (err == ENOENT) return std::nullopt;
    ThrowErrno("cannot read the firewall store " + path_.string(), err);
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) ThrowErrno("cannot read the firewall store " + path_.string(), errno);
  return std::move(text).str();
}

void PolicyStore::Write(const Policy& policy) const {
  WriteText(SerializePolicy(policy));
}

void PolicyStore::WriteText(std::string_view text) const {
  WriteStoreFile(path_, text);
}

void PolicyStore::WriteRuleset(std::string_view batch) const {
  WriteStoreFile(RulesetPath(), batch);
}

PolicyStore::Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

PolicyStore::Lock PolicyStore::LockExclusive() const {
  const auto folder = path_.parent_path();
  std::error_code ec;
  // A store path that is a bare file name has an empty parent, and there is no folder to create
  // then.
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, ec);
    if (ec) ThrowErrno("cannot create the firewall store folder " + folder.string(), ec.value());
  }
  // The lock sits on a file of its own because the store is replaced by a rename: a flock on the
  // old store file would not exclude a process that opens the new one.
  const std::string lock_path = path_.string() + ".lock";
  // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would hold
  // the lock after this process closed its own.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) ThrowErrno("cannot open the firewall store lock " + lock_path, errno);
  // Owns the descriptor from here on, so each throw below closes it and gives up the lock.
  Lock lock(fd);
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  // The non-blocking try lets the loop keep its own deadline. A flock belongs to the opened file,
  // so a second call in this process while the first Lock lives also waits and times out. Being
  // held elsewhere or interrupted by a signal means another try; other errors end the wait.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err != EWOULDBLOCK && err != EINTR) {
      ThrowErrno("cannot lock the firewall store " + lock_path, err);
    }
    // Checked after a failed try, so at least one attempt is made, and on the steady clock, so
    // setting the system time neither shortens nor extends the wait.
    if (std::chrono::steady_clock::now() >= deadline) {
      throw Failure(error::kTimeout, "the firewall store " + path_.string() +
                                         " stayed locked by another process for " +
                                         std::to_string(kLockWait.count()) + " seconds");
    }
    std::this_thread::sleep_for(kLockPoll);
  }
  // The lock file opening proves nothing about the folder on a read-only mount or with
  // an existing lock file; the store itself is replaced by a rename in this folder.
  if (::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0) {
    ThrowErrno("the firewall store folder " + folder.string() + " is not writable", errno);
  }
  return lock;
}

}  // namespace portwright::fw
