// The pinhole client against gateways of the tests' own on loopback: the requests go over
// IPv6 from the pinhole's own address, every fault code of WANIPv6FirewallControl is named in
// words with its number, and malformed replies end in a failure, never a wrong answer.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/failure.h"
#include "fake_igd_server.h"
#include "gateway/upnp/upnp_errors.h"
#include "gateway/upnp/upnp_gateway.h"
#include "support/lab_required.h"

namespace portwright {
namespace {

using testing::FakeIgdServer;
using testing::HttpRequest;
using testing::Reply;

// The same text stands in the device description and as the namespace of the canned replies, so
// both change together.
constexpr const char* kFirewall = "urn:schemas-upnp-org:service:WANIPv6FirewallControl:1";

// The connection service is listed in either case, so a description without the firewall service
// is still a usable gateway and differs in that one point only. The firewall's control path must
// stay the one that Serve answers.
std::string Description(bool with_firewall) {
  std::string services =
      "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:2</serviceType>"
      "<controlURL>/ctl</controlURL></service>";
  if (with_firewall) {
    services += std::string("<service><serviceType>") + kFirewall +
                "</serviceType><controlURL>/ctl6</controlURL></service>";
  }
  return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
         "<deviceList><device><deviceList><device><serviceList>" +
         services + "</serviceList></device></deviceList></device></deviceList></device></root>";
}

// The values go in as they are, without escaping or checks, so a test can also build a reply with
// a missing or senseless value.
std::string Response(const std::string& action, const std::string& values) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<s:Body><u:" +
         action + "Response xmlns:u=\"" + kFirewall + "\">" + values + "</u:" + action +
         "Response></s:Body></s:Envelope>";
}

// The value of one argument in a request's body.
std::string Argument(const std::string& body, const std::string& name) {
  // With LeaseTime in "<LeaseTime>3600</LeaseTime>" the tags are found at 0 and 15. The value
  // starts at 0 + 9 + 2 = 11, past the name and its two brackets, and is 15 - 0 - 9 - 2 = 4
  // characters long.
  const auto open = body.find("<" + name + ">");
  const auto close = body.find("</" + name + ">");
  // The marker keeps a missing argument apart from an empty one; RemoteHost, for one, is expected
  // to be present and empty.
  if (open == std::string::npos || close == std::string::npos) return "<none>";
  return body.substr(open + name.size() + 2, close - open - name.size() - 2);
}

// A gateway whose pinhole actions the test answers; everything else as a healthy one.
class PinholeGatewayTest : public ::testing::Test {
 protected:
  using Answer = std::function<void(const HttpRequest&, Reply&)>;

  // Decided here, not in Serve: a skip inside a helper returns from the helper only, and the
  // test would go on without a gateway.
  void SetUp() override {
    // The probe only finds out whether IPv6 loopback can be served. It is gone when SetUp returns,
    // and Serve starts the server that the test talks to.
    const FakeIgdServer probe([](const HttpRequest&, Reply&) { return false; });
    if (!probe.ServesIpv6()) PORTWRIGHT_LAB_UNAVAILABLE("no IPv6 loopback here");
  }

  // Call this before Control or any use of server_ and gateway_. The answer is kept in the fixture
  // because the server's handler reaches it through this, and it is stored before the server
  // starts so that no request can find it unset.
  void Serve(Answer answer, bool with_firewall = true) {
    answer_ = std::move(answer);
    server_ = std::make_unique<FakeIgdServer>(
        [this, with_firewall](const HttpRequest& request, Reply& reply) {
          if (request.path == "/desc.xml") {
            reply.Respond(200, Description(with_firewall));
            return true;
          }
          // Returning false leaves the request to the fake server's own behaviour. The path is the
          // control URL that Description gives the firewall service, so pinhole actions and
          // nothing else reach the test's answer.
          if (request.path != "/ctl6") return false;
          answer_(request, reply);
          return true;
        });
    // SetUp has already seen IPv6 work on this host, so its absence here is an error and no reason
    // to skip.
    if (!server_->ServesIpv6()) throw std::runtime_error("the fake gateway serves no IPv6");
    UpnpGatewayOptions options;
    options.description_url = server_->DescriptionUrl();
    options.call_deadline = std::chrono::milliseconds(1500);
    // Client and gateway share the loopback address. That is why the tests expect "::1" as
    // InternalClient, and why any other address counts as one this host cannot ask from.
    options.pinhole_host_address = "::1";
    options.pinhole_gateway_address = "::1";
    gateway_ = CreateUpnpGateway(options);
  }

  // Opens the pinhole access on the first call and hands out the same control from then on. A test
  // can thus set up its answer first and call this in each step.
  PinholeControl& Control() {
    if (!gateway_) throw std::runtime_error("no gateway: Serve was not called or failed");
    if (!control_) {
      PinholeAccess access = gateway_->OpenPinholes();
      // The expectation records the state and the reason, then the throw ends the test. An ASSERT
      // cannot be used here, since it needs a function that returns void, and going on would
      // dereference a null control.
      EXPECT_EQ(access.state, PinholeAccess::State::kReady) << access.why;
      if (!access.control) throw std::runtime_error("no pinhole control: " + access.why);
      control_ = std::move(access.control);
    }
    return *control_;
  }

  // Answers each pinhole action with the same fault. The code is captured by value because the
  // handler is used long after this function has returned.
  static Answer Fault(int code) {
    return [code](const HttpRequest&, Reply& reply) {
      reply.Respond(500, FakeIgdServer::SoapFault(code));
    };
  }

  // Members are destroyed in reverse order, so the control goes before its gateway and the gateway
  // before the server it talks to. Keep these three in this order.
  std::unique_ptr<FakeIgdServer> server_;
  std::unique_ptr<UpnpGateway> gateway_;
  std::unique_ptr<PinholeControl> control_;
  Answer answer_;
};

TEST_F(PinholeGatewayTest, AddPinholeAsksOverIpv6ForAnyRemoteHost) {
  Serve([](const HttpRequest& request, Reply& reply) {
    reply.Respond(200, Response(request.action, "<UniqueID>7</UniqueID>"));
  });
  EXPECT_EQ(Control().AddPinhole(kPinholeTcp, 8080, 3600), 7);
  const auto bodies = server_->Bodies("AddPinhole");
  ASSERT_EQ(bodies.size(), 1u);
  // An empty RemoteHost and a RemotePort of 0 are the service's wildcards. Protocol is sent as the
  // IANA number, 6 for TCP.
  EXPECT_EQ(Argument(bodies[0], "RemoteHost"), "");
  EXPECT_EQ(Argument(bodies[0], "RemotePort"), "0");
  EXPECT_EQ(Argument(bodies[0], "InternalClient"), "::1");
  EXPECT_EQ(Argument(bodies[0], "InternalPort"), "8080");
  EXPECT_EQ(Argument(bodies[0], "Protocol"), "6");
  EXPECT_EQ(Argument(bodies[0], "LeaseTime"), "3600");
  EXPECT_EQ(server_->Ipv6Requests(), 1) << "the description over IPv4, the action over IPv6";
}

// Every fault of the service is named with its number, and the failure carries the number
// that the platform's UPnP API gives it.
TEST_F(PinholeGatewayTest, EachFaultCodeIsNamedInWords) {
  // Each text is only the start of what must follow "AddPinhole failed: ". The entry for 501 stops
  // inside its parenthesis, so it pins the port, protocol and address but not what comes after
  // them.
  const std::pair<int, std::string> cases[] = {
      {402, "402 InvalidArgs: an argument was refused"},
      {501, "501 ActionFailed (port 8080 TCP for ::1"},
      {606, "606 ActionNotAuthorized: the gateway lets only the pinhole's own address ask"},
      {701, "701 PinholeSpaceExhausted: the gateway has no room for another pinhole"},
      {702, "702 FirewallDisabled: the gateway's IPv6 firewall is off"},
      {703, "703 InboundPinholeNotAllowed: the gateway allows no inbound pinholes"},
      {704, "704 NoSuchEntry: the gateway holds no pinhole with this ID"},
      {705, "705 ProtocolNotSupported: the gateway opens no pinholes for this protocol"},
      {706, "706 InternalPortWildcardingNotAllowed: the gateway wants a definite internal port"},
      {707, "707 ProtocolWildcardingNotAllowed: the gateway wants a definite protocol"},
      {708, "708 WildCardNotPermittedInSrcIP: the gateway wants a definite remote host"},
      {709, "709 NoTrafficReceived: no traffic has passed the pinhole yet"},
      {713, "713 UnknownError"},  // the connection service's code means nothing here
  };
  // The handler reads this variable by reference, so one server can give a different fault for
  // each case. It has to be set before the call that should see it.
  int code = 0;
  Serve([&code](const HttpRequest&, Reply& reply) {
    reply.Respond(500, FakeIgdServer::SoapFault(code));
  });
  for (const auto& [number, text] : cases) {
    code = number;
    try {
      // In the first round Control also opens the access while the pinhole path already answers
      // with faults, so opening must not depend on an action that succeeds.
      Control().AddPinhole(kPinholeTcp, 8080, 3600);
      ADD_FAILURE() << number << " was taken for success";
    } catch (const UpnpActionFailure& failure) {
      EXPECT_EQ(failure.code(), number);
      EXPECT_EQ(failure.number(), UpnpFailureNumber(number));
      // Searching backwards from position 0 can match only at the very start, which makes this a
      // test for a prefix.
      EXPECT_EQ(failure.description().rfind("AddPinhole failed: " + text, 0), 0u)
          << failure.description();
    }
  }
}

// An ID the gateway does not hold for this host: 704 by the service, 402 from miniupnpd, 606
// when after a restart it belongs to someone else. A delete refused with 606 is no delete: the
// ID is held, by another address.
TEST_F(PinholeGatewayTest, UpdateAndDeleteTellAPinholeThatIsGone) {
  // Zero stands for success in this test; any other value is sent as a fault.
  int code = 0;
  Serve([&code](const HttpRequest& request, Reply& reply) {
    if (code == 0) {
      reply.Respond(200, Response(request.action, ""));
    } else {
      reply.Respond(500, FakeIgdServer::SoapFault(code));
    }
  });
  EXPECT_EQ(Control().UpdatePinhole("::1", 3, 60), PinholeState::kHeld);
  EXPECT_EQ(Argument(server_->Bodies("UpdatePinhole")[0], "NewLeaseTime"), "60");
  // A delete that succeeds reports kHeld as well: kGone is kept for an ID that the gateway did not
  // hold when asked.
  EXPECT_EQ(Control().DeletePinhole("::1", 3), PinholeState::kHeld);
  for (const int gone : {402, 704, 606}) {
    code = gone;
    EXPECT_EQ(Control().UpdatePinhole("::1", 3, 60), PinholeState::kGone) << gone;
    if (gone == 606) {
      EXPECT_THROW(Control().DeletePinhole("::1", 3), UpnpActionFailure);
    } else {
      EXPECT_EQ(Control().DeletePinhole("::1", 3), PinholeState::kGone) << gone;
    }
  }
  // These faults tell nothing about whether the ID exists, so they must surface as failures.
  // Reading them as kGone would make a caller forget a pinhole that may still be open.
  for (const int refused : {501, 702, 703}) {
    code = refused;
    EXPECT_THROW(Control().UpdatePinhole("::1", 3, 60), UpnpActionFailure) << refused;
    EXPECT_THROW(Control().DeletePinhole("::1", 3), UpnpActionFailure) << refused;
  }
  // Only the pinhole's own address may ask; this host has no other.
  EXPECT_EQ(Control().UpdatePinhole("2001:db8::5", 3, 60), PinholeState::kCannotAsk);
  // The fake still answers 703, which made both calls throw just above, so kCannotAsk cannot have
  // come from its reply.
  EXPECT_EQ(Control().DeletePinhole("2001:db8::5", 3), PinholeState::kCannotAsk);
}

TEST_F(PinholeGatewayTest, ACheckTellsWhatTheGatewayKnows) {
  struct Case {
    const char* name;
    std::string working;  // reply to CheckPinholeWorking: a fault code or the value
    std::string packets;
    PinholeState state;
    // An unset value means the gateway told nothing, which is different from false or from a count
    // of zero.
    std::optional<bool> is_working;
    std::optional<std::uint32_t> count;
  };
  // One check asks two things, and the rows show how the answers combine. A 709 means held but not
  // working, and a 602 leaves the value unset without casting doubt on the pinhole. An unknown ID
  // in either answer makes the state kGone, yet what was already learned stays: in the last row
  // working is true although the packet count ended in 704.
  const Case cases[] = {
      {"used", "1", "12", PinholeState::kHeld, true, 12u},
      // A gateway whose rules count nothing answers 709 even after traffic.
      {"no traffic counted", "709", "0", PinholeState::kHeld, false, 0u},
      {"checks not offered", "602", "602", PinholeState::kHeld, std::nullopt, std::nullopt},
      {"unknown ID", "402", "402", PinholeState::kGone, std::nullopt, std::nullopt},
      {"no such entry", "1", "704", PinholeState::kGone, true, std::nullopt},
  };
  // Null until the loop sets it, and the handler dereferences it, so no action may be sent before
  // the first case is chosen.
  const Case* current = nullptr;
  Serve([&current](const HttpRequest& request, Reply& reply) {
    const std::string& value =
        request.action == "CheckPinholeWorking" ? current->working : current->packets;
    // Three digits are a fault code, anything shorter the value.
    if (value.size() == 3) {
      // A packet count in the table must therefore not have three digits: "100" would go out as
      // fault 100.
      reply.Respond(500, FakeIgdServer::SoapFault(std::stoi(value)));
    } else {
      const char* name = request.action == "CheckPinholeWorking" ? "IsWorking" : "PinholePackets";
      reply.Respond(
          200, Response(request.action, std::string("<") + name + ">" + value + "</" + name + ">"));
    }
  });
  for (const Case& c : cases) {
    current = &c;
    // A fresh result for each case, so a value left from the case before cannot pass for an
    // answer.
    PinholeUse use;
    EXPECT_EQ(Control().CheckPinhole("::1", 4, use), c.state) << c.name;
    EXPECT_EQ(use.working, c.is_working) << c.name;
    EXPECT_EQ(use.packets, c.count) << c.name;
  }
}

// Whatever a gateway sends back, a malformed reply is a failure that names the action.
TEST_F(PinholeGatewayTest, MalformedRepliesAreFailures) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  // IDs have 16 bits, so 65536 is the first one too large; cut to 16 bits it would look like 0.
  // Text after the digits is refused too, and a well-formed ID under another action's response
  // element does not count.
  const Case cases[] = {
      {"no ID", 200, Response("AddPinhole", "")},
      {"an ID that is no number", 200, Response("AddPinhole", "<UniqueID>seven</UniqueID>")},
      {"an ID out of range", 200, Response("AddPinhole", "<UniqueID>65536</UniqueID>")},
      {"a negative ID", 200, Response("AddPinhole", "<UniqueID>-1</UniqueID>")},
      {"an ID with more after it", 200, Response("AddPinhole", "<UniqueID>7x</UniqueID>")},
      {"another action's answer", 200, Response("UpdatePinhole", "<UniqueID>7</UniqueID>")},
      {"not XML", 200, "<s:Envelope><s:Body><u:AddPinholeResponse>"},
      {"not SOAP", 200, "<html>hello</html>"},
      {"an error without a UPnP code", 500, "<html>oops</html>"},
      {"a fault with a code that is no number", 500,
       "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
       "<detail><UPnPError><errorCode>abc</errorCode></UPnPError></detail></s:Fault></s:Body>"
       "</s:Envelope>"},
      {"another HTTP status", 404, ""},
      {"a reply beyond the size cap", 200, std::string(300 * 1024, 'x')},
  };
  const Case* current = nullptr;
  Serve([&current](const HttpRequest&, Reply& reply) {
    reply.Respond(current->status, current->body);
  });
  for (const Case& c : cases) {
    current = &c;
    try {
      const auto id = Control().AddPinhole(kPinholeUdp, 5353, 60);
      ADD_FAILURE() << c.name << ": taken as ID " << id;
    } catch (const Failure& failure) {
      // Faults, bad data and transport errors are all caught by the common base type. What they
      // must share is the action's name in the text.
      EXPECT_NE(failure.description().find("AddPinhole"), std::string::npos)
          << c.name << ": " << failure.description();
    }
  }
}

TEST_F(PinholeGatewayTest, AMalformedFirewallStatusIsAFailure) {
  std::string values;
  Serve([&values](const HttpRequest& request, Reply& reply) {
    reply.Respond(200, Response(request.action, values));
  });
  // The two flags differ on purpose, so mixing them up would be noticed.
  values = "<FirewallEnabled>1</FirewallEnabled><InboundPinholeAllowed>0</InboundPinholeAllowed>";
  const auto status = Control().GetFirewallStatus();
  EXPECT_TRUE(status.enabled);
  EXPECT_FALSE(status.inbound_allowed);
  // A flag other than 0 or 1 and a missing flag are both failures; neither may be read as a
  // default.
  for (const std::string bad :
       {"<FirewallEnabled>2</FirewallEnabled><InboundPinholeAllowed>1</InboundPinholeAllowed>",
        "<FirewallEnabled>1</FirewallEnabled>", ""}) {
    values = bad;
    EXPECT_THROW(Control().GetFirewallStatus(), Failure) << bad;
  }
}

TEST_F(PinholeGatewayTest, LeasesOutsideTheServicesRangeAreNeverSent) {
  Serve(Fault(501));
  // The accepted range runs from 1 to 86400 seconds, which is one day. The values sit just outside
  // both ends, with one negative.
  for (const std::int32_t lease : {0, -1, 86401}) {
    EXPECT_THROW(Control().AddPinhole(kPinholeTcp, 8080, lease), Failure) << lease;
    EXPECT_THROW(Control().UpdatePinhole("::1", 1, lease), Failure) << lease;
  }
  // The fake would answer 501, which also throws, so the exceptions alone prove nothing. The
  // request count shows that the leases were refused before sending.
  EXPECT_EQ(server_->Requests("AddPinhole") + server_->Requests("UpdatePinhole"), 0);
}

TEST_F(PinholeGatewayTest, AGatewayWithoutTheServiceSaysSo) {
  Serve(Fault(501), /*with_firewall=*/false);
  // Asks the gateway directly, because Control would turn the missing service into a test failure.
  const PinholeAccess access = gateway_->OpenPinholes();
  EXPECT_EQ(access.state, PinholeAccess::State::kNoService);
  EXPECT_NE(access.why.find("lists no WANIPv6FirewallControl:1 service"), std::string::npos)
      << access.why;
  EXPECT_EQ(server_->Requests("/ctl6"), 0);
}

// Needs neither the fixture nor IPv6. Creating the gateway object must work with nobody there, and
// the absence is then reported as a state and not as an exception.
TEST(PinholeGatewayAbsent, NoGatewayIsNoGateway) {
  UpnpGatewayOptions options;
  options.description_url = "http://127.0.0.1:9/desc.xml";  // nothing listens there
  options.call_deadline = std::chrono::milliseconds(300);
  const PinholeAccess access = CreateUpnpGateway(options)->OpenPinholes();
  EXPECT_EQ(access.state, PinholeAccess::State::kNoGateway);
}

}  // namespace
}  // namespace portwright
