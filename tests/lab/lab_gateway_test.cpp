// The real client in the lab's LAN namespace against miniupnpd, through the gateway
// operations, with `upnpc` as an independent witness. Needs root; builds its own lab and
// removes it, also when a test fails.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <thread>

#include "core/text.h"
#include "support/temp_folder.h"

namespace portwright {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Output {
  int status = -1;
  std::string text;
};

// Runs a shell command and collects its standard output.
Output Shell(const std::string& command) {
  Output output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    output.text.append(buffer.data(), n);
  const int status = pclose(pipe);
  output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

class Lab {
 public:
  // ctest names the lab after the build folder, so that its cleanup step can find a lab that
  // a crashed run left behind; run by hand, the lab is named after the process. `suffix` tells
  // two labs of one run apart; `options` go to `scripts/lab up`.
  explicit Lab(const std::string& suffix = "", const std::string& options = "")
      : options_(options) {
    const char* name = std::getenv("PW_LAB_NAME");
    name_ = (name != nullptr ? name : "t" + std::to_string(getpid())) + suffix;
  }

  bool Up() {
    Down();
    const auto output = Shell(Script() + " up " + name_ + " " + options_);
    std::istringstream lines(output.text);
    for (std::string line; std::getline(lines, line);) {
      const auto equals = line.find('=');
      if (equals != std::string::npos) env_[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return output.status == 0;
  }
  void Down() { Shell(Script() + " down " + name_ + " >/dev/null 2>&1"); }
  bool GatewayStart(const std::string& which = "gw") {
    return Shell(Script() + " gw-start " + name_ + " " + which).status == 0;
  }
  void GatewayStop(const std::string& which = "gw") {
    Shell(Script() + " gw-stop " + name_ + " " + which);
  }
  bool GatewayPause(const std::string& which) {
    return Shell(Script() + " gw-pause " + name_ + " " + which).status == 0;
  }
  bool GatewayResume(const std::string& which) {
    return Shell(Script() + " gw-resume " + name_ + " " + which).status == 0;
  }
  std::string operator[](const std::string& key) const { return env_.at(key); }
  // A command line that runs `command` on one of the lab's hosts.
  std::string On(const std::string& host, const std::string& command) const {
    return "ip netns exec " + env_.at("LAB_" + host + "_NS") + " " + command;
  }

 private:
  static std::string Script() { return std::string(PW_SOURCE_DIR) + "/scripts/lab"; }
  std::string name_;
  std::string options_;
  std::map<std::string, std::string> env_;
};

// A line of the configuration's gateway section.
struct NatLine {
  std::string name;
  int external_port;
  std::string protocol;
  int internal_port;
};

// One mapping as `upnpc -l` prints it.
struct WitnessedMapping {
  std::string protocol;
  int external_port;
  std::string internal_client;
  int internal_port;
  std::string description;
};

// The mappings that `upnpc -l`, run on the LAN host, lists for the gateway at `url`.
std::vector<WitnessedMapping> WitnessAt(const Lab& lab, const std::string& url) {
  // Given the description URL, upnpc skips its search, which always waits out its timeout.
  const auto output = Shell(lab.On("LAN", "upnpc -u " + url + " -l 2>/dev/null"));
  std::vector<WitnessedMapping> mappings;
  std::istringstream lines(output.text);
  for (std::string line; std::getline(lines, line);) {
    // " 0 TCP  8080->192.168.77.2:8080  'description' '' 604796"
    std::istringstream fields(line);
    int index;
    std::string protocol, mapping;
    if (!(fields >> index >> protocol >> mapping) || (protocol != "TCP" && protocol != "UDP")) {
      continue;
    }
    WitnessedMapping witnessed;
    witnessed.protocol = protocol;
    const auto arrow = mapping.find("->");
    const auto colon = mapping.rfind(':');
    witnessed.external_port = std::stoi(mapping.substr(0, arrow));
    witnessed.internal_client = mapping.substr(arrow + 2, colon - arrow - 2);
    witnessed.internal_port = std::stoi(mapping.substr(colon + 1));
    const auto open = line.find('\'');
    const auto close = line.find("' '", open + 1);
    witnessed.description = line.substr(open + 1, close - open - 1);
    mappings.push_back(witnessed);
  }
  return mappings;
}

// Writes a configuration file with the given gateway lines into `folder`.
void WriteNatConfig(const fs::path& folder, const std::vector<NatLine>& lines) {
  std::ofstream file(folder / "IPPortConfig.xml");
  file << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Quorvel><InternetGatewayDeviceNAT>\n";
  for (const auto& line : lines) {
    file << "<Line><Name>" << EscapeXmlCharacterData(line.name, "the line's name")
         << "</Name><ExternalPort>" << line.external_port << "</ExternalPort><Protocol>"
         << line.protocol << "</Protocol><InternalClient>10.9.9.9</InternalClient><InternalPort>"
         << line.internal_port << "</InternalPort></Line>\n";
  }
  file << "</InternetGatewayDeviceNAT></Quorvel>\n";
}

class LabGateway : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    lab_ = new Lab();
    if (!lab_->Up()) {
      lab_->Down();
      delete lab_;
      lab_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    if (lab_ != nullptr) lab_->Down();
    delete lab_;
    lab_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(lab_, nullptr) << "the lab did not come up";
    ASSERT_TRUE(lab_->GatewayStart());
    temp_.emplace("pw-lab-folder");
    folder_ = temp_->path();
    std::ofstream(folder_ / "Kessamund.xml")
        << "<?xml version=\"1.0\"?>\n<Quorvel><Owner>lab</Owner><Network/></Quorvel>\n";
    ASSERT_TRUE(Witness().empty()) << "a test left mappings behind";
  }

  void TearDown() override {
    for (const pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    // Whatever this test mapped goes, so the next test starts from an empty gateway.
    if (lab_ != nullptr && lab_->GatewayStart()) {
      for (const auto& mapping : Witness()) {
        Shell(lab_->On("LAN", "upnpc -u " + DescriptionUrl() + " -d " +
                                  std::to_string(mapping.external_port) + " " + mapping.protocol +
                                  " >/dev/null 2>&1"));
      }
    }
    temp_.reset();
  }

  void WriteConfig(const std::vector<NatLine>& lines) { WriteNatConfig(folder_, lines); }

  // Runs one gateway operation on the LAN host; its result document.
  Output Operation(const std::string& operation) {
    return Shell(
        lab_->On("LAN", std::string(PW_DRIVER) + " " + operation + " " + folder_.string()));
  }

  static std::string DescriptionUrl() {
    return "http://" + (*lab_)["LAB_GW_LAN_IP"] + ":" + (*lab_)["LAB_GW_HTTP_PORT"] +
           "/rootDesc.xml";
  }

  static std::vector<WitnessedMapping> Witness() { return WitnessAt(*lab_, DescriptionUrl()); }

  // Starts a TCP listener on the LAN host that greets every connection; waits until it listens.
  void Listen(int port, const std::string& greeting) {
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string program =
          "import socket,sys\n"
          "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
          "s.bind(('0.0.0.0', int(sys.argv[1]))); s.listen()\n"
          "while True:\n"
          "    c,_=s.accept(); c.sendall(sys.argv[2].encode()); c.close()\n";
      const std::string ns = (*lab_)["LAB_LAN_NS"];
      const std::string port_text = std::to_string(port);
      execlp("ip", "ip", "netns", "exec", ns.c_str(), "python3", "-c", program.c_str(),
             port_text.c_str(), greeting.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    children_.push_back(pid);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
      if (Shell(lab_->On("LAN", "ss -Hltn 'sport = :" + std::to_string(port) + "'"))
              .text.find("LISTEN") != std::string::npos) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the listener on port " << port << " did not start";
  }

  // What a TCP connection from the internet host to the gateway's external address receives.
  static std::string ConnectFromInternet(int port) {
    const std::string program =
        "import socket,sys\n"
        "try:\n"
        "    c=socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=2)\n"
        "    print(c.recv(200).decode())\n"
        "except OSError as e:\n"
        "    print('refused')\n";
    return Shell(lab_->On("INET", "python3 -c \"" + program + "\" " + (*lab_)["LAB_GW_EXT_IP"] +
                                      " " + std::to_string(port)))
        .text;
  }

  static Lab* lab_;
  std::optional<testing::TempFolder> temp_;
  fs::path folder_;
  std::vector<pid_t> children_;
};

Lab* LabGateway::lab_ = nullptr;

pugi::xml_document Parse(const Output& output) {
  pugi::xml_document document;
  EXPECT_EQ(output.status, 0);
  EXPECT_TRUE(document.load_string(output.text.c_str())) << output.text;
  return document;
}

std::string Child(const pugi::xml_node& node, const char* name) {
  return node.child(name).text().get();
}

TEST_F(LabGateway, QueryOfAnEmptyGateway) {
  const auto document = Parse(Operation("query"));
  const auto root = document.child("Quorvel");
  EXPECT_EQ(Child(root, "Count"), "0") << root;
  EXPECT_TRUE(root.child("StaticPortMappingCollection"));
  EXPECT_FALSE(root.child("StaticPortMappingCollection").first_child());
}

TEST_F(LabGateway, ConfigureQueryConnectAndClear) {
  const std::vector<NatLine> lines = {
      {"Tom & Jerry's <Game> \"x\"", 8080, "TCP", 8080},
      {"chat", 5353, "UDP", 5354},
      {"plain", 9000, "TCP", 9001},
  };
  WriteConfig(lines);
  const auto configured = Parse(Operation("cfg"));
  EXPECT_EQ(Child(configured.child("Quorvel"), "Result"), "OK") << configured.child("Quorvel");

  const auto witnessed = Witness();
  ASSERT_EQ(witnessed.size(), lines.size());
  for (const auto& line : lines) {
    SCOPED_TRACE(line.name);
    const auto found = std::find_if(witnessed.begin(), witnessed.end(), [&](const auto& w) {
      return w.external_port == line.external_port && w.protocol == line.protocol;
    });
    ASSERT_NE(found, witnessed.end());
    EXPECT_EQ(found->internal_client, (*lab_)["LAB_LAN_IP"]);
    EXPECT_EQ(found->internal_port, line.internal_port);
    // The gateway keeps the text as it came over the wire: escaped.
    EXPECT_EQ(found->description, EscapeXmlCharacterData(line.name, "the line's name"));
  }

  pugi::xml_document status;
  ASSERT_TRUE(status.load_file((folder_ / "Kessamund.xml").c_str()));
  const auto network = status.child("Quorvel").child("Network");
  EXPECT_EQ(Child(network, "IGDConfig"), "Y");
  EXPECT_EQ(Child(network, "ExternalIP"), (*lab_)["LAB_GW_EXT_IP"]);
  EXPECT_EQ(Child(network, "LocalIP"), (*lab_)["LAB_LAN_IP"]);
  EXPECT_EQ(Child(status.child("Quorvel"), "Owner"), "lab");

  const auto queried = Parse(Operation("query"));
  const auto root = queried.child("Quorvel");
  EXPECT_EQ(Child(root, "Count"), "3") << root;
  int records = 0;
  for (const auto record : root.child("StaticPortMappingCollection").children()) {
    ++records;
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const NatLine& l) {
      return std::to_string(l.external_port) == Child(record, "ExternalPort");
    });
    ASSERT_NE(line, lines.end()) << record;
    EXPECT_EQ(Child(record, "Description"), line->name);
    EXPECT_EQ(Child(record, "Enabled"), "Y");
    EXPECT_EQ(Child(record, "ExternalIPAddress"), (*lab_)["LAB_GW_EXT_IP"]);
    EXPECT_EQ(Child(record, "InternalClient"), (*lab_)["LAB_LAN_IP"]);
    EXPECT_EQ(Child(record, "InternalPort"), std::to_string(line->internal_port));
    EXPECT_EQ(Child(record, "Protocol"), line->protocol);
    std::vector<std::string> order;
    for (const auto field : record.children()) order.push_back(field.name());
    EXPECT_EQ(order, (std::vector<std::string>{"Description", "Enabled", "ExternalIPAddress",
                                               "ExternalPort", "InternalClient", "InternalPort",
                                               "Protocol"}));
  }
  EXPECT_EQ(records, 3);

  // The gateway serves IGD:2: listed in bulk or entry by entry, the collection is the same.
  const auto sorted_list = [](const std::string& options) {
    const auto output =
        Shell(lab_->On("LAN", std::string(PW_DRIVER) + " " + options + " list")).text;
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const auto in_bulk = sorted_list("");
  EXPECT_EQ(in_bulk.size(), 3u);
  EXPECT_EQ(in_bulk, sorted_list("--walk"));

  Listen(8080, "hello from the LAN host");
  EXPECT_EQ(ConnectFromInternet(8080), "hello from the LAN host\n");

  const auto cleared = Parse(Operation("clear"));
  EXPECT_EQ(Child(cleared.child("Quorvel"), "Result"), "OK") << cleared.child("Quorvel");
  EXPECT_TRUE(Witness().empty());
  EXPECT_EQ(ConnectFromInternet(8080), "refused\n");
}

TEST_F(LabGateway, RefusedMappingStopsTheLoopAndClearingPassesOverMissingOnes) {
  // The gateway allows only ports from 1024 up.
  WriteConfig({{"first", 7001, "TCP", 7001}, {"low", 80, "TCP", 80}, {"third", 7003, "UDP", 7003}});
  const std::string status_before = Shell("cat " + (folder_ / "Kessamund.xml").string()).text;
  const auto refused = Parse(Operation("cfg"));
  const auto root = refused.child("Quorvel");
  EXPECT_NE(Child(root, "Error"), "0") << root;
  EXPECT_NE(Child(root, "Description").find("AddPortMapping failed: "), std::string::npos) << root;
  const auto witnessed = Witness();
  ASSERT_EQ(witnessed.size(), 1u);
  EXPECT_EQ(witnessed[0].external_port, 7001);
  EXPECT_EQ(Shell("cat " + (folder_ / "Kessamund.xml").string()).text, status_before);

  // Lines 2 and 3 were never mapped; clearing still removes line 1 and reports success.
  const auto cleared = Parse(Operation("clear"));
  EXPECT_EQ(Child(cleared.child("Quorvel"), "Result"), "OK") << cleared.child("Quorvel");
  EXPECT_TRUE(Witness().empty());
}

// A protocol other than TCP or UDP never reaches the gateway, which would take it (miniupnpd
// as TCP) while the gateway record could not hold it: the line is refused before sending, and
// the record stays readable, so the next clearing works.
TEST_F(LabGateway, AProtocolOtherThanTcpOrUdpIsRefusedBeforeSending) {
  for (const std::string protocol : {"6", "TCP ", "tcp6", ""}) {
    SCOPED_TRACE("\"" + protocol + "\"");
    WriteConfig({{"first", 7001, "TCP", 7001}, {"odd", 7002, protocol, 7002}});
    const auto refused = Parse(Operation("cfg"));
    const auto root = refused.child("Quorvel");
    EXPECT_EQ(Child(root, "Description"), "AddPortMapping refused before sending: protocol \"" +
                                              protocol + "\" is neither TCP nor UDP")
        << root;
    const auto witnessed = Witness();
    ASSERT_EQ(witnessed.size(), 1u);
    EXPECT_EQ(witnessed[0].external_port, 7001);

    WriteConfig({{"first", 7001, "TCP", 7001}});
    const auto cleared = Parse(Operation("clear"));
    EXPECT_EQ(Child(cleared.child("Quorvel"), "Result"), "OK") << cleared.child("Quorvel");
    EXPECT_TRUE(Witness().empty());
  }
}

// Each operation answers soon after the search's 2.5 s have run out: timed inside the driver,
// so that starting a process on a loaded machine does not count.
TEST_F(LabGateway, NoGatewayIsReportedSoonAfterTheSearchEnds) {
  WriteConfig({{"web", 8080, "TCP", 8080}});
  lab_->GatewayStop();
  const fs::path timing = folder_ / "took";
  for (const std::string operation : {"query", "cfg", "clear"}) {
    SCOPED_TRACE(operation);
    const auto document = Parse(Shell(
        lab_->On("LAN", std::string(PW_DRIVER) + " --timed " + operation + " " + folder_.string()) +
        " 2>" + timing.string()));
    std::ifstream took_file(timing);
    std::string took_word;
    long took = -1;
    took_file >> took_word >> took;
    EXPECT_EQ(took_word, "took");
    EXPECT_GE(took, 2500) << "it gave up before the search's time";
    EXPECT_LT(took, 4000) << "it went on long after the search's time";
    const auto root = document.child("Quorvel");
    EXPECT_EQ(Child(root, "Error"), "0") << root;
    EXPECT_EQ(Child(root, "Description"), "No IGD Found!") << root;
  }
}

TEST_F(LabGateway, DiscoveryReturnsAsSoonAsTheGatewayAnswers) {
  const auto output = Shell(lab_->On("LAN", std::string(PW_DRIVER) + " find"));
  std::istringstream fields(output.text);
  std::string found;
  int milliseconds = -1;
  fields >> found >> milliseconds;
  EXPECT_EQ(found, "found");
  // Well under the 2.5 s that waiting out the search would take.
  EXPECT_LT(milliseconds, 1500);
  EXPECT_EQ(Shell(lab_->On("LAN", std::string(PW_DRIVER) + " localip")).text,
            (*lab_)["LAB_LAN_IP"] + "\n");
}

// A LAN host on two networks, each with a gateway; the default route goes through one of them.
class LabTwoGateways : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    lab_ = new Lab("2", "--second-gateway");
    if (!lab_->Up()) {
      lab_->Down();
      delete lab_;
      lab_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    if (lab_ != nullptr) lab_->Down();
    delete lab_;
    lab_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(lab_, nullptr) << "the lab did not come up";
    for (const char* which : {"gw", "gw2"}) {
      lab_->GatewayResume(which);
      ASSERT_TRUE(lab_->GatewayStart(which));
    }
    temp_.emplace("pw-lab-folder");
    folder_ = temp_->path();
    std::ofstream(folder_ / "Kessamund.xml")
        << "<?xml version=\"1.0\"?>\n<Quorvel><Network/></Quorvel>\n";
    WriteNatConfig(folder_, {{"web", 8080, "TCP", 8080}});
  }

  void TearDown() override {
    for (const char* which : {"gw", "gw2"}) {
      lab_->GatewayResume(which);
      if (!lab_->GatewayStart(which)) continue;
      for (const auto& mapping : WitnessAt(*lab_, Url(which))) {
        Shell(lab_->On("LAN", "upnpc -u " + Url(which) + " -d " +
                                  std::to_string(mapping.external_port) + " " + mapping.protocol +
                                  " >/dev/null 2>&1"));
      }
    }
    RouteVia("gw");
    temp_.reset();
  }

  static std::string Url(const std::string& which) {
    const std::string address =
        which == "gw" ? (*lab_)["LAB_GW_LAN_IP"] : (*lab_)["LAB_GW2_LAN_IP"];
    return "http://" + address + ":" + (*lab_)["LAB_GW_HTTP_PORT"] + "/rootDesc.xml";
  }
  static std::string LanAddressTowards(const std::string& which) {
    return which == "gw" ? (*lab_)["LAB_LAN_IP"] : (*lab_)["LAB_LAN2_IP"];
  }
  static void RouteVia(const std::string& which) {
    const std::string via = which == "gw" ? (*lab_)["LAB_GW_LAN_IP"] : (*lab_)["LAB_GW2_LAN_IP"];
    ASSERT_EQ(Shell(lab_->On("LAN", "ip route replace default via " + via)).status, 0);
  }
  static std::string Log(const std::string& which) {
    std::ifstream file((*lab_)["LAB_STATE"] +
                       (which == "gw" ? "/miniupnpd.log" : "/miniupnpd2.log"));
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  // Waits until the gateway has been asked for its status (our client checks every gateway
  // that answers its search that way) since its log was `before` bytes long.
  static bool AskedForStatus(const std::string& which, std::size_t before) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
      if (Log(which).find("#GetStatusInfo", before) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static Lab* lab_;
  std::optional<testing::TempFolder> temp_;
  fs::path folder_;
};

Lab* LabTwoGateways::lab_ = nullptr;

// CfgIGDNAT maps on the gateway of the default route and records the address towards it,
// whichever gateway answers the search first: the other one is held until the first has been
// checked, and then a little more, as a gateway that delays its answer would.
TEST_F(LabTwoGateways, TheDefaultRoutesGatewayIsChosenWhicheverAnswersFirst) {
  struct Case {
    std::string route;  // the gateway that the default route goes through
    std::string first;  // the gateway that answers first
  } cases[] = {{"gw", "gw"}, {"gw", "gw2"}, {"gw2", "gw2"}, {"gw2", "gw"}};
  for (const auto& c : cases) {
    const std::string later = c.first == "gw" ? "gw2" : "gw";
    SCOPED_TRACE("default route via " + c.route + ", " + c.first + " answers first");
    RouteVia(c.route);
    std::ofstream(folder_ / "Kessamund.xml")
        << "<?xml version=\"1.0\"?>\n<Quorvel><Network/></Quorvel>\n";
    const auto log_before = Log(c.first).size();
    ASSERT_TRUE(lab_->GatewayPause(later));
    auto configured = std::async(std::launch::async, [&] {
      return Shell(lab_->On("LAN", std::string(PW_DRIVER) + " cfg " + folder_.string()));
    });
    EXPECT_TRUE(AskedForStatus(c.first, log_before));
    // Well inside the 1 s that discovery waits after the first usable answer, so that resuming
    // the gateway and its answer fit in the rest however loaded the machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(lab_->GatewayResume(later));
    const auto document = Parse(configured.get());
    EXPECT_EQ(Child(document.child("Quorvel"), "Result"), "OK") << document.child("Quorvel");

    const std::string other = c.route == "gw" ? "gw2" : "gw";
    const auto mapped = WitnessAt(*lab_, Url(c.route));
    ASSERT_EQ(mapped.size(), 1u);
    EXPECT_EQ(mapped[0].internal_client, LanAddressTowards(c.route));
    EXPECT_TRUE(WitnessAt(*lab_, Url(other)).empty()) << "mapped on the other gateway";
    pugi::xml_document status;
    ASSERT_TRUE(status.load_file((folder_ / "Kessamund.xml").c_str()));
    EXPECT_EQ(Child(status.child("Quorvel").child("Network"), "LocalIP"),
              LanAddressTowards(c.route));

    Shell(lab_->On("LAN", "upnpc -u " + Url(c.route) + " -d 8080 TCP >/dev/null 2>&1"));
  }
}

// Without a usable gateway on the default route, the first usable answer is taken.
TEST_F(LabTwoGateways, WithoutAGatewayOnTheDefaultRouteTheOtherOneIsUsed) {
  lab_->GatewayStop("gw");
  const auto document =
      Parse(Shell(lab_->On("LAN", std::string(PW_DRIVER) + " cfg " + folder_.string())));
  EXPECT_EQ(Child(document.child("Quorvel"), "Result"), "OK") << document.child("Quorvel");
  const auto mapped = WitnessAt(*lab_, Url("gw2"));
  ASSERT_EQ(mapped.size(), 1u);
  EXPECT_EQ(mapped[0].internal_client, LanAddressTowards("gw2"));
  EXPECT_EQ(Shell(lab_->On("LAN", std::string(PW_DRIVER) + " localip")).text,
            LanAddressTowards("gw2") + "\n");
}

// A gateway that reports its WAN connection down (miniupnpd does so when its external interface
// has no address) is passed over, even on the default route.
TEST_F(LabTwoGateways, ADisconnectedGatewayIsPassedOver) {
  RouteVia("gw");
  const std::string external = (*lab_)["LAB_GW_EXT_IP"] + "/24 dev gwext0";
  ASSERT_EQ(Shell(lab_->On("GW", "ip addr del " + external)).status, 0);
  const auto output = Shell(lab_->On("LAN", std::string(PW_DRIVER) + " cfg " + folder_.string()));
  ASSERT_EQ(Shell(lab_->On("GW", "ip addr add " + external)).status, 0);
  const auto document = Parse(output);
  EXPECT_EQ(Child(document.child("Quorvel"), "Result"), "OK") << document.child("Quorvel");
  const auto mapped = WitnessAt(*lab_, Url("gw2"));
  ASSERT_EQ(mapped.size(), 1u);
  EXPECT_EQ(mapped[0].internal_client, LanAddressTowards("gw2"));
  EXPECT_TRUE(WitnessAt(*lab_, Url("gw")).empty()) << "mapped on the disconnected gateway";
}

}  // namespace
}  // namespace portwright
