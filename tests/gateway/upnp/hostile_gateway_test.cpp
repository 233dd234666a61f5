// The UPnP client against gateways of the tests' own on loopback: healthy ones that check
// what goes over the wire, and hostile ones that must end in a failure, in bounded time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <pugixml.hpp>

#include "core/failure.h"
#include "fake_igd_server.h"
#include "fakes/fake_gateway_record.h"
#include "gateway/upnp/upnp_errors.h"
#include "gateway/upnp/upnp_gateway.h"
#include "operations/gateway_operations.h"
#include "xmldoc/dorv_xml.h"

namespace portwright {
namespace {

using testing::FakeIgdServer;
using testing::HttpRequest;
using testing::Reply;
using Clock = std::chrono::steady_clock;

// Given to each client as its call deadline, and doubled where the hostile cases check how long a
// call took.
constexpr auto kDeadline = std::chrono::milliseconds(1000);

// Points the client straight at the server's description. Sharing of the found gateway stays at
// its default, which the first test below shows to be one lookup kept for the object's life.
std::unique_ptr<UpnpGateway> GatewayFor(const FakeIgdServer& server) {
  UpnpGatewayOptions options;
  options.description_url = server.DescriptionUrl();
  options.call_deadline = kDeadline;
  return CreateUpnpGateway(options);
}

// A missing collection is recorded as a test failure but does not stop the test, so null can still
// be returned.
std::unique_ptr<StaticPortMappingCollection> CollectionOf(UpnpGateway& gateway) {
  auto collection = gateway.CreateNat()->StaticPortMappingCollection();
  if (!collection) ADD_FAILURE() << "no gateway found";
  return collection;
}

// The reply to GetSpecificPortMappingEntry for what the last AddPortMapping asked.
bool EchoAddedMapping(const HttpRequest& request, Reply& reply, const FakeIgdServer* server) {
  if (request.action != "GetSpecificPortMappingEntry") return false;
  // An AddPortMapping must have been recorded before this runs, since back() needs an element. The
  // server has released its lock by the time a handler runs, so calling Bodies from here does not
  // deadlock.
  const auto added = server->Bodies("AddPortMapping").back();
  const auto field = [&](const std::string& name) {
    // The 2 stands for the angle brackets: "NewInternalPort" has 15 characters, so the value
    // begins 17 after the tag does.
    const auto start = added.find("<" + name + ">") + name.size() + 2;
    return added.substr(start, added.find("</" + name + ">") - start);
  };
  // Echoed as it came, still escaped, as real gateways store it.
  reply.Respond(200, FakeIgdServer::SoapResponse(
                         request.action, "<NewInternalPort>" + field("NewInternalPort") +
                                             "</NewInternalPort><NewInternalClient>" +
                                             field("NewInternalClient") +
                                             "</NewInternalClient><NewEnabled>1</NewEnabled>"
                                             "<NewPortMappingDescription>" +
                                             field("NewPortMappingDescription") +
                                             "</NewPortMappingDescription><NewLeaseDuration>" +
                                             field("NewLeaseDuration") + "</NewLeaseDuration>"));
  return true;
}

TEST(HealthyGateway, FoundOnceAndCachedForTheObjectsLife) {
  // A handler that declines everything leaves the built-in healthy answers in place.
  FakeIgdServer server([](const HttpRequest&, Reply&) { return false; });
  auto gateway = GatewayFor(server);
  auto first = CollectionOf(*gateway);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Count(), 0);
  // The built-in answer refuses index 0, so the enumeration is over before its first entry.
  EXPECT_EQ(first->Enumerate()->Next(), nullptr);
  auto second = CollectionOf(*gateway);
  ASSERT_TRUE(second);
  // One fetch for two lookups shows that the second collection came from the kept gateway.
  EXPECT_EQ(server.Requests("/desc.xml"), 1);
  EXPECT_EQ(gateway->LocalIP(), "127.0.0.1");
}

// A run that found no usable gateway does not search again for each operation: a silent
// network would cost the whole discovery timeout every time. Unshared, each looks afresh.
TEST(HealthyGateway, NoneFoundIsKeptForTheRunToo) {
  // Runs the same steps with and without sharing; only the number of description fetches may
  // differ.
  for (const bool shared : {true, false}) {
    FakeIgdServer server([](const HttpRequest& request, Reply& reply) {
      // The description is still served, so the gateway is found, but its connection status makes
      // it unusable.
      if (request.action != "GetStatusInfo") return false;
      reply.Respond(
          200, FakeIgdServer::SoapResponse(request.action,
                                           "<NewConnectionStatus>Disconnected</NewConnectionStatus>"
                                           "<NewLastConnectionError>ERROR_NONE"
                                           "</NewLastConnectionError><NewUptime>0</NewUptime>"));
      return true;
    });
    UpnpGatewayOptions options;
    options.description_url = server.DescriptionUrl();
    options.call_deadline = kDeadline;
    options.share_found_gateway = shared;
    auto gateway = CreateUpnpGateway(options);
    EXPECT_EQ(gateway->CreateNat()->StaticPortMappingCollection(), nullptr);
    EXPECT_EQ(gateway->CreateNat()->StaticPortMappingCollection(), nullptr);
    // The third lookup: with no usable gateway there is no address to return, so this throws where
    // the collection was null.
    EXPECT_THROW(gateway->ExternalIPAddress(), Failure);
    // Two collections and one address make three lookups. Unshared, each fetches the description;
    // shared, the first answer, "none", serves all three.
    EXPECT_EQ(server.Requests("/desc.xml"), shared ? 1 : 3) << "shared: " << shared;
  }
}

// Unshared, every NAT object looks for the gateway afresh: one that has gone since the last one
// is not found, rather than failing in the middle of an operation.
TEST(HealthyGateway, UnsharedEachNatObjectLooksForTheGatewayAfresh) {
  // Held by pointer so that the test can take the gateway away halfway through.
  auto server = std::make_unique<FakeIgdServer>([](const HttpRequest&, Reply&) { return false; });
  UpnpGatewayOptions options;
  options.description_url = server->DescriptionUrl();
  options.call_deadline = kDeadline;
  options.share_found_gateway = false;
  auto gateway = CreateUpnpGateway(options);
  DefaultDocumentFactory documents;
  // Makes a pause in the operation return at once, so the test does not wait.
  class : public Pause {
    void Sleep(int) override {}
  } pause;
  fakes::CallLog log;
  fakes::FakeGatewayRecord record(log);
  const GatewayContext context{documents, *gateway, *gateway, pause, "/nonexistent", record};
  // Flattens a result document to "Count|Error|Description". A missing element reads as empty text
  // in pugixml, so "0||" means a count of 0 and no error.
  const auto root = [](const std::string& text) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(text.c_str())) << text;
    return std::string(document.child("Quorvel").child("Count").text().get()) + "|" +
           document.child("Quorvel").child("Error").text().get() + "|" +
           document.child("Quorvel").child("Description").text().get();
  };
  EXPECT_EQ(root(QueryIGDNAT(context)), "0||");
  EXPECT_EQ(root(QueryIGDNAT(context)), "0||");
  // One description fetch for each of the two queries.
  EXPECT_EQ(server->Requests("/desc.xml"), 2);
  EXPECT_EQ(gateway->LocalIP(), "127.0.0.1");
  // The destructor joins the thread and closes the listeners, so the next lookup finds nobody at
  // that address.
  server.reset();
  // Count is absent, and the failure is reported as no gateway found and not as a broken call.
  EXPECT_EQ(root(QueryIGDNAT(context)), "|0|No IGD Found!");
}

// A UPnP error comes from a gateway that is there and answering, so the kept gateway stays. An
// HTTP failure casts doubt on the control address itself, so the next use looks the gateway up
// again.
TEST(HealthyGateway, TransportFailureDropsTheCacheButUpnpErrorsDoNot) {
  FakeIgdServer server([](const HttpRequest& request, Reply& reply) {
    if (request.action != "DeletePortMapping") return false;
    // The external port chooses the failure: port 1 gets a SOAP fault, any other an HTTP 404
    // without one.
    if (request.body.find("<NewExternalPort>1</NewExternalPort>") != std::string::npos) {
      reply.Respond(500, FakeIgdServer::SoapFault(606));
    } else {
      reply.Respond(404, "gone");
    }
    return true;
  });
  auto gateway = GatewayFor(server);
  try {
    CollectionOf(*gateway)->Remove(1, "TCP");
    // Reached only when Remove did not throw; without it a swallowed refusal would pass unnoticed.
    ADD_FAILURE() << "606 taken as success";
  } catch (const UpnpActionFailure& failure) {
    EXPECT_EQ(failure.description(), "DeletePortMapping failed: 606 ActionNotAuthorized");
  }
  EXPECT_TRUE(CollectionOf(*gateway));
  // Still the first fetch, after a refusal and another lookup.
  EXPECT_EQ(server.Requests("/desc.xml"), 1);
  try {
    CollectionOf(*gateway)->Remove(2, "TCP");
    ADD_FAILURE() << "HTTP 404 taken as success";
  } catch (const TransportFailure& failure) {
    EXPECT_NE(failure.description().find("DeletePortMapping failed: HTTP status 404 from http://"),
              std::string::npos)
        << failure.description();
  }
  EXPECT_TRUE(CollectionOf(*gateway));
  // The 404 dropped the kept gateway, so the lookup just above fetched the description a second
  // time.
  EXPECT_EQ(server.Requests("/desc.xml"), 2);
}

TEST(HealthyGateway, AddEscapesOnTheWireAndReadsTheEntryBack) {
  // The handler needs the server it is being passed to, so it reads this pointer through a
  // reference. It is set before any client exists, hence before the first request can arrive.
  FakeIgdServer* self = nullptr;
  FakeIgdServer server([&](const HttpRequest& request, Reply& reply) {
    return EchoAddedMapping(request, reply, self);
  });
  self = &server;
  auto gateway = GatewayFor(server);
  // Contains the five characters that XML has predefined entities for: ampersand, apostrophe, both
  // angle brackets and the double quote.
  const std::string description = "Tom & Jerry's <Game> \"x\"";
  auto added = CollectionOf(*gateway)->Add(4000, "tcp", 4001, "10.0.0.2", true, description);
  const auto wire = server.Bodies("AddPortMapping").at(0);
  EXPECT_NE(wire.find("<NewPortMappingDescription>Tom &amp; Jerry&apos;s &lt;Game&gt; "
                      "&quot;x&quot;</NewPortMappingDescription>"),
            std::string::npos)
      << wire;
  // The protocol goes out in the caller's letter case, and the entry below gives it back the same
  // way.
  EXPECT_NE(wire.find("<NewProtocol>tcp</NewProtocol>"), std::string::npos) << wire;
  // Lease 0 asks for a mapping without an end, and is what Add tries first.
  EXPECT_NE(wire.find("<NewLeaseDuration>0</NewLeaseDuration>"), std::string::npos) << wire;
  // The caller sees the plain text again, with none of the escaping used on the wire.
  EXPECT_EQ(added->Description(), description);
  EXPECT_EQ(added->ExternalPort(), 4000);
  EXPECT_EQ(added->InternalPort(), 4001);
  EXPECT_EQ(added->Protocol(), "tcp");
  EXPECT_EQ(added->InternalClient(), "10.0.0.2");
  EXPECT_TRUE(added->Enabled());
  EXPECT_EQ(added->ExternalIPAddress(), "11.0.0.1");
}

TEST(HealthyGateway, RefusedPermanentLeaseFallsBackToAWeek) {
  FakeIgdServer* self = nullptr;
  FakeIgdServer server([&](const HttpRequest& request, Reply& reply) {
    // Refuses only the permanent lease. The second request falls through to the built-in success,
    // because EchoAddedMapping declines AddPortMapping.
    if (request.action == "AddPortMapping" &&
        request.body.find("<NewLeaseDuration>0<") != std::string::npos) {
      reply.Respond(500, FakeIgdServer::SoapFault(601));
      return true;
    }
    return EchoAddedMapping(request, reply, self);
  });
  self = &server;
  auto gateway = GatewayFor(server);
  CollectionOf(*gateway)->Add(5000, "UDP", 5000, "10.0.0.2", true, "game");
  const auto bodies = server.Bodies("AddPortMapping");
  // Must be fatal, as the next check indexes the second body.
  ASSERT_EQ(bodies.size(), 2u);
  // A week in seconds: 7 * 24 * 3600 = 604800.
  EXPECT_NE(bodies[1].find("<NewLeaseDuration>604800</NewLeaseDuration>"), std::string::npos);
}

// Only a refusal that can mean "no permanent lease" is asked again with a finite lease; a
// failure names the gateway's first refusal.
TEST(HealthyGateway, AddFailuresSayWhichLeaseWasAskedFor) {
  struct Case {
    // The codes that refuse lease 0 and the finite lease. The second is 0 in the rows where no
    // second request may come, which the request count verifies.
    int first, second;
    std::string description;
    int requests;
  } cases[] = {
      {718, 0, "AddPortMapping failed: 718 ConflictInMappingEntry (lease 0)", 1},
      {402, 0, "AddPortMapping failed: 402 InvalidArgs (lease 0)", 1},
      {501, 0, "AddPortMapping failed: 501 ActionFailed (lease 0)", 1},
      {606, 0, "AddPortMapping failed: 606 ActionNotAuthorized (lease 0)", 1},
      {725, 0, "AddPortMapping failed: 725 OnlyPermanentLeasesSupported (lease 0)", 1},
      {601, 718,
       "AddPortMapping failed: 601 ArgumentValueOutOfRange (lease 0; lease 604800, asked next, "
       "was refused with 718 ConflictInMappingEntry)",
       2},
      {601, 402,
       "AddPortMapping failed: 601 ArgumentValueOutOfRange (lease 0; lease 604800, asked next, "
       "was refused with 402 InvalidArgs)",
       2},
  };
  for (const auto& c : cases) {
    FakeIgdServer server([&](const HttpRequest& request, Reply& reply) {
      if (request.action != "AddPortMapping") return false;
      // The closing bracket right after the 0 matters little for 604800, which starts with a 6,
      // but it keeps the match to exactly 0.
      const bool permanent = request.body.find("<NewLeaseDuration>0<") != std::string::npos;
      reply.Respond(500, FakeIgdServer::SoapFault(permanent ? c.first : c.second));
      return true;
    });
    auto gateway = GatewayFor(server);
    try {
      CollectionOf(*gateway)->Add(5000, "UDP", 5000, "10.0.0.2", true, "game");
      ADD_FAILURE() << "refusal taken as success";
    } catch (const UpnpActionFailure& failure) {
      EXPECT_EQ(failure.description(), c.description);
      // Even when both leases were refused, the code is that of the first refusal; the second
      // appears in the text alone.
      EXPECT_EQ(failure.code(), c.first);
      EXPECT_EQ(failure.number(), UpnpFailureNumber(c.first));
    }
    // One request means the code was taken as final; two mean that the finite lease was tried as
    // well.
    EXPECT_EQ(server.Requests("AddPortMapping"), c.requests);
  }
}

// Once AddPortMapping has succeeded the mapping exists: what describes it afterwards may fail
// without failing the Add, and the entry then says what was sent.
TEST(HealthyGateway, AddThatSucceededIsASuccessWhateverTheReadBack) {
  using Handler = FakeIgdServer::Handler;
  // Makes a handler that takes over a single action and leaves the rest healthy. It copies its
  // arguments because it is kept in the table after this call has returned.
  const auto answer = [](const std::string& action, int status, const std::string& body) {
    return Handler([=](const HttpRequest& request, Reply& reply) {
      if (request.action != action) return false;
      reply.Respond(status, body);
      return true;
    });
  };
  struct Case {
    std::string name;
    Handler handler;
    // What the added entry should report: empty where the gateway refused its address or sent
    // something that is not one.
    std::string external_address;
  } cases[] = {
      // The healthy fake answers GetSpecificPortMappingEntry with no values at all.
      {"read-back without values", Handler([](const HttpRequest&, Reply&) { return false; }),
       "11.0.0.1"},
      {"read-back refused",
       answer("GetSpecificPortMappingEntry", 500, FakeIgdServer::SoapFault(714)), "11.0.0.1"},
      {"read-back malformed", answer("GetSpecificPortMappingEntry", 200, "<s:Envelope"),
       "11.0.0.1"},
      {"read-back HTTP 404", answer("GetSpecificPortMappingEntry", 404, ""), "11.0.0.1"},
      {"external address refused",
       answer("GetExternalIPAddress", 500, FakeIgdServer::SoapFault(501)), ""},
      {"external address not an address",
       answer("GetExternalIPAddress", 200,
              FakeIgdServer::SoapResponse("GetExternalIPAddress",
                                          "<NewExternalIPAddress>x</NewExternalIPAddress>")),
       ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIgdServer server(c.handler);
    auto gateway = GatewayFor(server);
    std::unique_ptr<StaticPortMapping> added;
    // Fatal on a throw, since the checks that follow need the entry.
    ASSERT_NO_THROW(added = CollectionOf(*gateway)->Add(4000, "tcp", 4001, "10.0.0.2", true, "d"));
    ASSERT_TRUE(added);
    // From here on the expected values are the arguments of Add, the same for every case.
    EXPECT_EQ(added->ExternalPort(), 4000);
    EXPECT_EQ(added->Protocol(), "tcp");
    EXPECT_EQ(added->InternalPort(), 4001);
    EXPECT_EQ(added->InternalClient(), "10.0.0.2");
    EXPECT_TRUE(added->Enabled());
    EXPECT_EQ(added->Description(), "d");
    // The one property that Add's arguments cannot supply, so it alone varies between the cases.
    EXPECT_EQ(added->ExternalIPAddress(), c.external_address);
    // A success is not repeated, whatever went wrong afterwards.
    EXPECT_EQ(server.Requests("AddPortMapping"), 1);
    // Stays at 0 because the entry describes itself from what was sent, so reading all its
    // properties adds no such request.
    EXPECT_EQ(server.Requests("GetSpecificPortMappingEntry"), 0) << "a round trip per line";
  }
}

// An external address that came back empty is asked for again with the next mapping; one that
// came back is not.
TEST(HealthyGateway, EmptyExternalAddressIsAskedAgainForTheNextMapping) {
  // Answers in the order asked. The last one differs from the third, so a needless fourth request
  // would show up as 11.0.0.8.
  std::vector<std::string> addresses{"", "", "11.0.0.9", "11.0.0.8"};
  std::size_t asked = 0;
  FakeIgdServer* self = nullptr;
  FakeIgdServer server([&](const HttpRequest& request, Reply& reply) {
    if (request.action == "GetExternalIPAddress") {
      // The index is used on the server's thread alone, and at() throws if more addresses are
      // asked for than are listed.
      reply.Respond(200, FakeIgdServer::SoapResponse(
                             request.action, "<NewExternalIPAddress>" + addresses.at(asked++) +
                                                 "</NewExternalIPAddress>"));
      return true;
    }
    return EchoAddedMapping(request, reply, self);
  });
  self = &server;
  auto gateway = GatewayFor(server);
  auto collection = CollectionOf(*gateway);
  std::vector<std::string> seen;
  for (int port = 4000; port < 4004; ++port) {
    // Asking each new entry for its address straight away is what shows when the client goes back
    // to the gateway.
    seen.push_back(collection->Add(port, "TCP", port, "10.0.0.2", true, "d")->ExternalIPAddress());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"", "", "11.0.0.9", "11.0.0.9"}));
  EXPECT_EQ(server.Requests("GetExternalIPAddress"), 3);
}

TEST(HealthyGateway, PortsOutsideTheRangeAreRefusedBeforeSending) {
  FakeIgdServer server([](const HttpRequest&, Reply&) { return false; });
  auto gateway = GatewayFor(server);
  auto collection = CollectionOf(*gateway);
  // Covers above and below the range on the external side, one past 65535 on the internal side,
  // and negative numbers on both.
  for (const auto& [external, internal] : {std::pair{70000, 80}, {0, 80}, {80, 65536}, {-1, -1}}) {
    try {
      collection->Add(external, "TCP", internal, "10.0.0.2", true, "x");
      ADD_FAILURE() << external << "->" << internal << " sent";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), error::kInvalidArgument);
    }
  }
  EXPECT_THROW(collection->Remove(70000, "TCP"), Failure);
  // The server would have answered both actions with success, so a count of 0 shows that the
  // client itself refused.
  EXPECT_EQ(server.Requests("AddPortMapping"), 0);
  EXPECT_EQ(server.Requests("DeletePortMapping"), 0);
}

// Gateways take other texts (as TCP, some of them), and the gateway record could not hold
// the mapping: TCP and UDP in any letter case are all that is sent.
TEST(HealthyGateway, AProtocolOtherThanTcpOrUdpIsRefusedBeforeSending) {
  FakeIgdServer server([](const HttpRequest&, Reply&) { return false; });
  auto gateway = GatewayFor(server);
  auto collection = CollectionOf(*gateway);
  // Near misses as well as other protocols: a protocol number, spaces at either end, a suffix,
  // nothing at all, and a tab inside the word.
  for (const std::string protocol : {"6", "TCP ", " UDP", "tcp6", "", "SCTP", "T\tCP"}) {
    SCOPED_TRACE("\"" + protocol + "\"");
    try {
      collection->Add(4000, protocol, 4000, "10.0.0.2", true, "x");
      ADD_FAILURE() << "sent";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), error::kInvalidArgument);
      // The message quotes the text exactly as given, so stray spaces or a tab can be seen in it.
      EXPECT_EQ(failure.description(), "AddPortMapping refused before sending: protocol \"" +
                                           protocol + "\" is neither TCP nor UDP");
    }
    // Remove applies the same rule as Add, so neither action reaches the gateway.
    EXPECT_THROW(collection->Remove(4000, protocol), Failure);
  }
  EXPECT_EQ(server.Requests("AddPortMapping"), 0);
  EXPECT_EQ(server.Requests("DeletePortMapping"), 0);
}

TEST(HealthyGateway, RemovingAMappingTheGatewayDoesNotHoldSucceeds) {
  FakeIgdServer server([](const HttpRequest& request, Reply& reply) {
    if (request.action != "DeletePortMapping") return false;
    // 714 means that no such mapping exists, which is the state Remove was asked to bring about.
    reply.Respond(500, FakeIgdServer::SoapFault(714));
    return true;
  });
  auto gateway = GatewayFor(server);
  EXPECT_NO_THROW(CollectionOf(*gateway)->Remove(6000, "Tcp"));
  // The request was really sent, with the protocol in the letter case the caller used.
  EXPECT_NE(server.Bodies("DeletePortMapping").at(0).find("<NewProtocol>Tcp</NewProtocol>"),
            std::string::npos);
}

TEST(HealthyGateway, EnumerationAfterCountReusesTheWalkedEntries) {
  FakeIgdServer server([](const HttpRequest& request, Reply& reply) {
    if (request.action != "GetGenericPortMappingEntry") return false;
    // Holds three mappings, external ports 100 to 102; every later index gets the 713 that ends a
    // walk.
    for (int index = 0; index < 3; ++index) {
      // The bracket after the number keeps index 1 from also matching 10 or 12.
      if (request.body.find("<NewPortMappingIndex>" + std::to_string(index) + "<") !=
          std::string::npos) {
        reply.Respond(200, FakeIgdServer::SoapResponse(
                               request.action, FakeIgdServer::Entry(100 + index, "TCP", "e")));
        return true;
      }
    }
    reply.Respond(500, FakeIgdServer::SoapFault(713));
    return true;
  });
  auto gateway = GatewayFor(server);
  auto collection = CollectionOf(*gateway);
  ASSERT_EQ(collection->Count(), 3);
  auto entries = collection->Enumerate();
  for (int index = 0; index < 3; ++index) {
    auto entry = entries->Next();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->ExternalPort(), 100 + index);
    EXPECT_EQ(entry->ExternalIPAddress(), "11.0.0.1");
  }
  EXPECT_EQ(entries->Next(), nullptr);
  // Indexes 0, 1 and 2 plus the refused 3. Count made all four requests and the enumeration added
  // none.
  EXPECT_EQ(server.Requests("GetGenericPortMappingEntry"), 4);
  // Three entries reported an address, yet the gateway was asked for it once.
  EXPECT_EQ(server.Requests("GetExternalIPAddress"), 1);
  // A second enumeration asks the gateway again.
  auto again = collection->Enumerate();
  // The body is empty on purpose: draining the enumeration is what causes the requests.
  while (again->Next()) {
  }
  // Four more than before, as the entries kept by Count serve one enumeration.
  EXPECT_EQ(server.Requests("GetGenericPortMappingEntry"), 8);
}

TEST(UnusableGateway, IsAbsentWithoutFailure) {
  using Handler = FakeIgdServer::Handler;
  struct Case {
    std::string name;
    Handler handler;
  } cases[] = {
      {"disconnected",
       [](const HttpRequest& request, Reply& reply) {
         // The description is left to the built-in answer, so the service is found and only its
         // status rules it out.
         if (request.action != "GetStatusInfo") return false;
         reply.Respond(
             200, FakeIgdServer::SoapResponse(
                      request.action, "<NewConnectionStatus>Disconnected</NewConnectionStatus>"));
         return true;
       }},
      // As real gateways do: any action outside the service's own is an invalid action.
      {"disconnected, other actions invalid",
       [](const HttpRequest& request, Reply& reply) {
         // Lets the description request through, as it carries no action.
         if (request.action.empty()) return false;
         if (request.action == "GetStatusInfo") {
           reply.Respond(200, FakeIgdServer::SoapResponse(
                                  request.action,
                                  "<NewConnectionStatus>Disconnected</NewConnectionStatus>"
                                  "<NewLastConnectionError>ERROR_NONE</NewLastConnectionError>"
                                  "<NewUptime>0</NewUptime>"));
         } else {
           reply.Respond(500, FakeIgdServer::SoapFault(401));
         }
         return true;
       }},
      {"malformed description",
       [](const HttpRequest& request, Reply& reply) {
         if (request.path != "/desc.xml") return false;
         // None of the elements is closed, so there is no document to search for a service.
         reply.Respond(200, "<root><device><serviceList>");
         return true;
       }},
      {"control URL elsewhere",
       [](const HttpRequest& request, Reply& reply) {
         if (request.path != "/desc.xml") return false;
         // The service type is right, but the control URL names another host than the one that
         // served the description. The client is expected to treat such a gateway as absent.
         reply.Respond(200,
                       "<root><device><serviceList><service><serviceType>urn:schemas-upnp-org:"
                       "service:WANIPConnection:1</serviceType><controlURL>http://10.1.1.1/ctl"
                       "</controlURL></service></serviceList></device></root>");
         return true;
       }},
      {"description missing",
       [](const HttpRequest& request, Reply& reply) {
         if (request.path != "/desc.xml") return false;
         // The gateway is reachable here but has nothing to describe itself with.
         reply.Respond(404, "");
         return true;
       }},
  };
  for (auto& c : cases) {
    FakeIgdServer server(c.handler);
    auto gateway = GatewayFor(server);
    // A null collection is the ordinary answer for "no gateway"; an exception would fail the test.
    EXPECT_EQ(gateway->CreateNat()->StaticPortMappingCollection(), nullptr) << c.name;
    EXPECT_EQ(server.Requests("AddPortMapping"), 0);
  }
}

// Hostile answers to GetGenericPortMappingEntry. Each must end in a failure naming the action
// well within twice the call deadline.
TEST(HostileGateway, BrokenRepliesEndInBoundedFailures) {
  struct Case {
    std::string name;
    std::function<void(Reply&)> answer;
    // The error number the failure must carry, which separates bad data, timeouts and connections
    // that broke off.
    std::int32_t number;
  } cases[] = {
      {"malformed SOAP",
       [](Reply& reply) { reply.Respond(200, "<s:Envelope><s:Body><u:Get</s:Envelope>"); },
       error::kInvalidData},
      {"empty 200", [](Reply& reply) { reply.Respond(200, ""); }, error::kInvalidData},
      {"truncated SOAP",
       [](Reply& reply) {
         // Built in full first, so that Content-Length can announce the whole size while half of
         // it is sent.
         const auto body = FakeIgdServer::SoapResponse("GetGenericPortMappingEntry",
                                                       FakeIgdServer::Entry(80, "TCP", "x"));
         reply.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body.substr(0, body.size() / 2));
         // Only marks the connection; it is closed once the handler has returned, and the client
         // then sees the body end early.
         reply.Close();
       },
       error::kUnspecified},
      {"entry with port 70000",
       [](Reply& reply) {
         // Well-formed XML with an impossible port: the value must be refused even though the
         // reply parses.
         reply.Respond(200, FakeIgdServer::SoapResponse("GetGenericPortMappingEntry",
                                                        FakeIgdServer::Entry(70000, "TCP", "x")));
       },
       error::kInvalidData},
      {"slow drip",
       [](Reply& reply) {
         // 17 + 23 = 40 bytes. Sent four times over at 50 ms a byte, it lasts about 8 seconds, far
         // beyond the 1 second deadline. Data keeps arriving throughout, so a timer restarted by
         // each byte would not end the call.
         const std::string head = "HTTP/1.1 200 OK\r\nX-Padding: 0123456789\r\n";
         for (char c : head + head + head + head) {
           if (!reply.Send(std::string(1, c))) break;
           std::this_thread::sleep_for(std::chrono::milliseconds(50));
         }
         reply.Close();
       },
       error::kTimeout},
      {"endless body",
       [](Reply& reply) {
         // Without a Content-Length the body lasts as long as the connection does, so a limit on
         // the client's side has to end it.
         reply.Send("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n<a>");
         const std::string chunk(16384, 'x');
         // Ends when the client hangs up or the server stops.
         while (reply.Send(chunk)) {
         }
         reply.Close();
       },
       error::kInvalidData},
      {"endless chunked body",
       [](Reply& reply) {
         reply.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
         // Hexadecimal 4000 is 16384 bytes, matching the data. The zero-length chunk that would
         // end the body is never sent.
         const std::string chunk = "4000\r\n" + std::string(0x4000, 'y') + "\r\n";
         while (reply.Send(chunk)) {
         }
         reply.Close();
       },
       error::kInvalidData},
      {"endless headers",
       [](Reply& reply) {
         reply.Send("HTTP/1.1 200 OK\r\n");
         // 64 lines a write: under Wine every write passes through the wineserver, and line by
         // line the deadline would come before the size limit.
         std::string lines;
         // A line is 8 + 1000 + 2 = 1010 bytes, so one write carries 64640 bytes of headers.
         for (int i = 0; i < 64; ++i) lines += "X-More: " + std::string(1000, 'h') + "\r\n";
         while (reply.Send(lines)) {
         }
         reply.Close();
       },
       error::kInvalidData},
      {"huge Content-Length",
       [](Reply& reply) {
         // The connection closes after a few bytes, yet bad data is expected and not a broken
         // connection: the announced size alone is enough to refuse the reply.
         reply.Send("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999\r\n\r\n<s:Envelope>");
         reply.Close();
       },
       error::kInvalidData},
      {"silence",
       [](Reply& reply) {
         // Sending nothing always reports true, so it is the stop flag that ends this loop, after
         // the client has long given up.
         while (!reply.stopping() && reply.Send("")) {
           std::this_thread::sleep_for(std::chrono::milliseconds(20));
         }
         reply.Close();
       },
       error::kTimeout},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the walk is hostile. Description, status and address stay healthy, so the collection is
    // found before the measured call.
    FakeIgdServer server([&](const HttpRequest& request, Reply& reply) {
      if (request.action != "GetGenericPortMappingEntry") return false;
      c.answer(reply);
      return true;
    });
    auto gateway = GatewayFor(server);
    auto collection = CollectionOf(*gateway);
    ASSERT_TRUE(collection);
    // Started after the lookup, so that the time of Count alone is measured.
    const auto start = Clock::now();
    try {
      collection->Count();
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), c.number) << failure.description();
      // rfind from position 0 finds the text only at the very start, so this checks a prefix.
      EXPECT_EQ(failure.description().rfind("GetGenericPortMappingEntry failed: ", 0), 0u)
          << failure.description();
    }
    // Leaves room for overhead on top of the deadline, but not for a deadline that starts anew
    // with each read.
    EXPECT_LT(Clock::now() - start, 2 * kDeadline);
  }
}

TEST(HostileGateway, ControlCharactersAndCdataEndsInDescriptionsComeBackDecoded) {
  FakeIgdServer server([](const HttpRequest& request, Reply& reply) {
    if (request.action != "GetGenericPortMappingEntry") return false;
    // Only index 0 holds a mapping, so the walk ends at index 1.
    if (request.body.find("<NewPortMappingIndex>0<") == std::string::npos) {
      reply.Respond(500, FakeIgdServer::SoapFault(713));
      return true;
    }
    // The description mixes a raw control byte, a numeric reference to another, an escaped "]]>"
    // and a CDATA section whose content is "]]".
    reply.Respond(200, FakeIgdServer::SoapResponse(
                           request.action,
                           FakeIgdServer::Entry(81, "TCP", "a\x01z&#2;]]&gt;<![CDATA[]]]]>")));
    return true;
  });
  auto gateway = GatewayFor(server);
  auto collection = CollectionOf(*gateway);
  EXPECT_EQ(collection->Count(), 1);
  auto entry = collection->Enumerate()->Next();
  ASSERT_TRUE(entry);
  // The reference "&#2;" becomes byte 2, "]]&gt;" becomes "]]>", and the CDATA section adds its
  // two brackets.
  EXPECT_EQ(entry->Description(), std::string("a\x01z\x02]]>]]"));
}

TEST(HostileGateway, EnumerationThatNeverEndsIsCut) {
  struct Case {
    std::string name;
    bool repeat;  // the same entry for every index, or a new one each time
    std::int32_t count;
  } cases[] = {
      {"same entry for every index", true, 1},
      {"new entry for every index", false, 32768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIgdServer server([&](const HttpRequest& request, Reply& reply) {
      if (request.action != "GetGenericPortMappingEntry") return false;
      // 21 is the length of the tag, so the number starts there; stoi stops at the bracket behind
      // it.
      const auto start = request.body.find("<NewPortMappingIndex>") + 21;
      const int index = std::stoi(request.body.substr(start));
      // Index 0 gives port 1 and index 65534 gives 65535. From 65535 on the ports start over, with
      // UDP in place of TCP, so entries stay distinct.
      const int port = c.repeat ? 80 : index % 65535 + 1;
      reply.Respond(
          200, FakeIgdServer::SoapResponse(
                   request.action, FakeIgdServer::Entry(port, index / 65535 ? "UDP" : "TCP", "e")));
      return true;
    });
    auto gateway = GatewayFor(server);
    auto collection = CollectionOf(*gateway);
    // A repeated entry ends the walk with one mapping counted. With new entries each time, the
    // walk is cut at 32768.
    EXPECT_EQ(collection->Count(), c.count);
    if (c.repeat) {
      auto entries = collection->Enumerate();
      EXPECT_TRUE(entries->Next());
      EXPECT_EQ(entries->Next(), nullptr);
    }
  }
}

// A gateway whose description offers WANIPConnection:2 (or :1), holding `mappings`, that
// answers GetListOfPortMappings with at most `cap` entries a page, in the order given, and
// GetGenericPortMappingEntry by index. `listing` may replace a page's answer.
struct Igd2 {
  struct Mapping {
    int port;
    std::string protocol;
  };
  std::vector<Mapping> mappings;
  // The page size in entries; more than the tests here hold, unless a test lowers it.
  std::size_t cap = 1000;
  std::string service = "urn:schemas-upnp-org:service:WANIPConnection:2";
  // When set, it is asked first for each listing; returning false lets the normal page go out.
  std::function<bool(const HttpRequest&, Reply&)> listing;

  // The element must be present. stoi reads up to the bracket that closes the value.
  static int Argument(const std::string& body, const std::string& name) {
    const auto start = body.find("<" + name + ">") + name.size() + 2;
    return std::stoi(body.substr(start));
  }
  static std::string Text(const std::string& body, const std::string& name) {
    const auto start = body.find("<" + name + ">") + name.size() + 2;
    return body.substr(start, body.find("</" + name + ">") - start);
  }
  // Listing entries have element names of their own, such as NewDescription and NewLeaseTime,
  // where the single-entry reply has NewPortMappingDescription and NewLeaseDuration. The
  // description for port 100 is "d&100" once decoded.
  static std::string ListEntry(int port, const std::string& protocol) {
    return "<p:PortMappingEntry><p:NewRemoteHost></p:NewRemoteHost><p:NewExternalPort>" +
           std::to_string(port) + "</p:NewExternalPort><p:NewProtocol>" + protocol +
           "</p:NewProtocol><p:NewInternalPort>" + std::to_string(port) +
           "</p:NewInternalPort><p:NewInternalClient>10.0.0.2</p:NewInternalClient>"
           "<p:NewEnabled>1</p:NewEnabled><p:NewDescription>d&amp;" +
           std::to_string(port) +
           "</p:NewDescription><p:NewLeaseTime>0</p:NewLeaseTime></p:PortMappingEntry>";
  }
  // The list is a document inside a document: CDATA carries it as text, and the client has to
  // parse that text in turn. A single "&amp;" within it therefore decodes in the second pass.
  static std::string Listing(const std::string& entries) {
    return FakeIgdServer::SoapResponse(
        "GetListOfPortMappings",
        "<NewPortListing><![CDATA[<?xml version=\"1.0\"?><p:PortMappingList "
        "xmlns:p=\"urn:schemas-upnp-org:gw:WANIPConnection\">" +
            entries + "</p:PortMappingList>]]></NewPortListing>");
  }

  // Returns false for whatever it does not cover, such as status and address, which then get the
  // healthy answers.
  bool Answer(const HttpRequest& request, Reply& reply) const {
    if (request.path == "/desc.xml") {
      reply.Respond(200, "<root><device><serviceList><service><serviceType>" + service +
                             "</serviceType><controlURL>/ctl</controlURL></service>"
                             "</serviceList></device></root>");
      return true;
    }
    if (request.action == "GetGenericPortMappingEntry") {
      const auto index = static_cast<std::size_t>(Argument(request.body, "NewPortMappingIndex"));
      // Index 4 of four mappings is the first one refused, which ends a walk.
      if (index >= mappings.size()) {
        reply.Respond(500, FakeIgdServer::SoapFault(713));
      } else {
        reply.Respond(200,
                      FakeIgdServer::SoapResponse(
                          request.action,
                          FakeIgdServer::Entry(mappings[index].port, mappings[index].protocol,
                                               "d&amp;" + std::to_string(mappings[index].port))));
      }
      return true;
    }
    if (request.action != "GetListOfPortMappings") return false;
    if (listing && listing(request, reply)) return true;
    const int start = Argument(request.body, "NewStartPort");
    const std::string protocol = Text(request.body, "NewProtocol");
    std::string entries;
    std::size_t listed = 0;
    for (const auto& m : mappings) {
      // Keeps one protocol from the start port upwards. Once the page is full the remaining
      // mappings are skipped, and the client has to ask again from a higher port.
      if (m.protocol != protocol || m.port < start || listed == cap) continue;
      entries += ListEntry(m.port, m.protocol);
      ++listed;
    }
    if (listed == 0) {
      // 730 reports that no mapping is in the range asked for, which is how a client learns it has
      // reached the end.
      reply.Respond(500, FakeIgdServer::SoapFault(730));
    } else {
      reply.Respond(200, Listing(entries));
    }
    return true;
  }
};

// What the collection holds, as "port/protocol" in the order handed out.
std::vector<std::string> Listed(StaticPortMappingCollection& collection) {
  std::vector<std::string> listed;
  auto entries = collection.Enumerate();
  while (auto entry = entries->Next()) {
    listed.push_back(std::to_string(entry->ExternalPort()) + "/" + entry->Protocol());
    // The description depends on the port and holds an escaped character, so an entry mixed up
    // with another or decoded wrongly shows here, whichever way it was read.
    EXPECT_EQ(entry->Description(), "d&" + std::to_string(entry->ExternalPort()));
    EXPECT_EQ(entry->InternalClient(), "10.0.0.2");
  }
  return listed;
}

TEST(BulkListing, Igd2ListsTheCollectionAPageAtATime) {
  struct Case {
    std::size_t cap;
    // Each protocol is paged until a refusal. With one entry a page, TCP takes 4 pages and a
    // refusal, and UDP 1 page and a refusal: 7. With two a page it is 2 + 1 and 1 + 1, so 5; with
    // 1000 it is 1 + 1 twice, so 4.
    int requests;  // GetListOfPortMappings for Count and the enumeration after it
  } cases[] = {{1000, 4}, {2, 5}, {1, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE("at most " + std::to_string(c.cap) + " a page");
    Igd2 gateway;
    // The UDP mapping stands before the last TCP one, so the expected order shows that the
    // protocols are listed one after the other.
    gateway.mappings = {{100, "TCP"}, {101, "TCP"}, {102, "TCP"}, {200, "UDP"}, {103, "TCP"}};
    gateway.cap = c.cap;
    FakeIgdServer server(
        [&](const HttpRequest& r, Reply& reply) { return gateway.Answer(r, reply); });
    auto client = GatewayFor(server);
    auto collection = CollectionOf(*client);
    ASSERT_EQ(collection->Count(), 5);
    EXPECT_EQ(Listed(*collection),
              (std::vector<std::string>{"100/TCP", "101/TCP", "102/TCP", "103/TCP", "200/UDP"}));
    // Counted after the enumeration as well, so any request it had added would show.
    EXPECT_EQ(server.Requests("GetListOfPortMappings"), c.requests);
    // The bulk listing replaces the walk altogether when it works.
    EXPECT_EQ(server.Requests("GetGenericPortMappingEntry"), 0);
  }
}

// Refusals, IGD:1 and unusable listings are read entry by entry instead: the same content.
TEST(BulkListing, FallsBackToTheWalk) {
  // Builds a listing answer that is the same for every page, with status and body copied because
  // it outlives this call.
  const auto answer = [](int status, std::string body) {
    return [status, body](const HttpRequest&, Reply& reply) {
      reply.Respond(status, body);
      return true;
    };
  };
  struct Case {
    std::string name;
    // Adjusts the gateway before the server starts, so no request sees it half changed.
    std::function<void(Igd2&)> setup;
  } cases[] = {
      {"IGD:1", [](Igd2& g) { g.service = "urn:schemas-upnp-org:service:WANIPConnection:1"; }},
      {"refused 401", [&](Igd2& g) { g.listing = answer(500, FakeIgdServer::SoapFault(401)); }},
      {"refused 501", [&](Igd2& g) { g.listing = answer(500, FakeIgdServer::SoapFault(501)); }},
      {"not well-formed",
       [&](Igd2& g) {
         // The outer reply is well formed; the text inside decodes to an opening tag and a stray
         // bracket, which does not parse.
         g.listing =
             answer(200, FakeIgdServer::SoapResponse(
                             "GetListOfPortMappings",
                             "<NewPortListing>&lt;p:PortMappingList&gt;&lt;</NewPortListing>"));
       }},
      {"no listing",
       [&](Igd2& g) {
         g.listing = answer(200, FakeIgdServer::SoapResponse("GetListOfPortMappings", ""));
       }},
      {"not a PortMappingList",
       [&](Igd2& g) {
         // The inner text parses, but its root is not the expected list.
         g.listing = answer(
             200, FakeIgdServer::SoapResponse("GetListOfPortMappings",
                                              "<NewPortListing>&lt;x/&gt;</NewPortListing>"));
       }},
      {"port 70000",
       [&](Igd2& g) { g.listing = answer(200, Igd2::Listing(Igd2::ListEntry(70000, "TCP"))); }},
      {"other protocol",
       [&](Igd2& g) { g.listing = answer(200, Igd2::Listing(Igd2::ListEntry(100, "UDP"))); }},
      {"the same page again",
       [&](Igd2& g) { g.listing = answer(200, Igd2::Listing(Igd2::ListEntry(100, "TCP"))); }},
      {"capped out of port order",
       [](Igd2& g) {
         // After the swap the first page holds 101 and 100, cut off at two. A client that resumes
         // from a port number cannot rely on such a page, so it walks instead.
         g.cap = 2;
         std::swap(g.mappings[0], g.mappings[1]);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Igd2 gateway;
    gateway.mappings = {{100, "TCP"}, {101, "TCP"}, {102, "TCP"}, {200, "UDP"}};
    c.setup(gateway);
    FakeIgdServer server(
        [&](const HttpRequest& r, Reply& reply) { return gateway.Answer(r, reply); });
    auto client = GatewayFor(server);
    auto collection = CollectionOf(*client);
    ASSERT_EQ(collection->Count(), 4);
    auto listed = Listed(*collection);
    // The walk hands entries out in the gateway's own order, which the last case changes, so the
    // order is not compared.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"100/TCP", "101/TCP", "102/TCP", "200/UDP"}));
    // Four mappings and the refused index 4. The enumeration after Count reuses them, so the
    // number does not double.
    EXPECT_EQ(server.Requests("GetGenericPortMappingEntry"), 5);
  }
}

// Every entry carries the gateway's external address: it is read along with the listing, and
// a failure to read it surfaces where the first entry is handed out, as it would if read there.
TEST(BulkListing, TheExternalAddressIsReadWithTheListing) {
  struct Case {
    std::string name;
    int status;  // of GetExternalIPAddress
    std::string body;
  } cases[] = {
      {"read", 200,
       FakeIgdServer::SoapResponse("GetExternalIPAddress",
                                   "<NewExternalIPAddress>11.0.0.7</NewExternalIPAddress>")},
      {"refused", 500, FakeIgdServer::SoapFault(501)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Igd2 gateway;
    gateway.mappings = {{100, "TCP"}, {200, "UDP"}};
    FakeIgdServer server([&](const HttpRequest& r, Reply& reply) {
      // Only the address answer is under the test's control; listing and description come from the
      // gateway.
      if (r.action != "GetExternalIPAddress") return gateway.Answer(r, reply);
      reply.Respond(c.status, c.body);
      return true;
    });
    auto client = GatewayFor(server);
    auto collection = CollectionOf(*client);
    ASSERT_EQ(collection->Count(), 2);
    // Asked during Count already, before any entry has been handed out.
    EXPECT_EQ(server.Requests("GetExternalIPAddress"), 1);
    auto entries = collection->Enumerate();
    if (c.status == 200) {
      for (int i = 0; i < 2; ++i) {
        auto entry = entries->Next();
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->ExternalIPAddress(), "11.0.0.7");
      }
      EXPECT_EQ(entries->Next(), nullptr);
    } else {
      // Count succeeded despite the refusal; the failure was kept and comes out at the first
      // entry.
      try {
        entries->Next();
        ADD_FAILURE() << "an entry without its external address";
      } catch (const UpnpActionFailure& failure) {
        EXPECT_EQ(failure.code(), 501);
        EXPECT_NE(failure.description().find("GetExternalIPAddress"), std::string::npos);
      }
    }
    // Neither the second entry nor the kept failure leads to another request.
    EXPECT_EQ(server.Requests("GetExternalIPAddress"), 1);
    // One page and one closing refusal for each of TCP and UDP.
    EXPECT_EQ(server.Requests("GetListOfPortMappings"), 4);
  }
}

TEST(BulkListing, ListingsThatNeverEndAreCutAsTheWalkIs) {
  Igd2 gateway;
  // A full page of new entries from wherever the listing starts, for ever.
  gateway.listing = [](const HttpRequest& request, Reply& reply) {
    const int start = Igd2::Argument(request.body, "NewStartPort");
    const int count = Igd2::Argument(request.body, "NewNumberOfPorts");
    std::string entries;
    // Fills as many ports as were asked for, starting where the client resumes, and stops at the
    // highest valid port.
    for (int port = start; port < start + count && port <= 65535; ++port) {
      entries += Igd2::ListEntry(port, Igd2::Text(request.body, "NewProtocol"));
    }
    reply.Respond(200, Igd2::Listing(entries));
    return true;
  };
  FakeIgdServer server(
      [&](const HttpRequest& r, Reply& reply) { return gateway.Answer(r, reply); });
  auto client = GatewayFor(server);
  // The TCP ports alone could supply 65535 entries, so the cut comes while TCP is still being
  // listed, at the same number as for the walk.
  EXPECT_EQ(CollectionOf(*client)->Count(), 32768);
}

TEST(BulkListing, TransportFailuresAreFailures) {
  Igd2 gateway;
  gateway.listing = [](const HttpRequest&, Reply& reply) {
    // An HTTP error without a SOAP fault is not a refusal by the gateway, so there is no falling
    // back. The walk would have ended normally with no mappings, so the throw shows that it was
    // not used.
    reply.Respond(404, "");
    return true;
  };
  FakeIgdServer server(
      [&](const HttpRequest& r, Reply& reply) { return gateway.Answer(r, reply); });
  auto client = GatewayFor(server);
  EXPECT_THROW(CollectionOf(*client)->Count(), TransportFailure);
}

class NoPause final : public Pause {
 public:
  void Sleep(int) override {}
};

// QueryIGDNAT over hostile enumerations: a failure document or a well-formed query document.
TEST(HostileGateway, QueryIgdNatAlwaysAnswersWithAWellFormedDocument) {
  // Makes a gateway with a single mapping whose description is put into the reply unescaped, so
  // the cases can contain markup.
  const auto entry = [](const std::string& description) {
    return [description](int index, Reply& reply) {
      if (index > 0) {
        reply.Respond(500, FakeIgdServer::SoapFault(713));
      } else {
        reply.Respond(200,
                      FakeIgdServer::SoapResponse("GetGenericPortMappingEntry",
                                                  FakeIgdServer::Entry(81, "TCP", description)));
      }
    };
  };
  struct Case {
    std::string name;
    std::function<void(int, Reply&)> answer;
    // Whether a failure document is expected in place of a count of 1.
    bool failure;
  } cases[] = {
      {"control characters", entry("bell\x07 &#1; tab\t end"), false},
      {"CDATA end", entry("a]]&gt;b <![CDATA[]]]]><![CDATA[>]]>"), false},
      {"markup in the text", entry("&lt;/Description&gt;&lt;Error&gt;0&lt;/Error&gt;"), false},
      {"malformed SOAP", [](int, Reply& reply) { reply.Respond(200, "<s:Envelope><"); }, true},
      {"endless body",
       [](int, Reply& reply) {
         reply.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
         // The body never ends and consists of opening brackets alone, so the client's own limit
         // has to stop it.
         while (reply.Send(std::string(16384, '<'))) {
         }
         reply.Close();
       },
       true},
      {"same entry forever",
       [](int, Reply& reply) {
         reply.Respond(200, FakeIgdServer::SoapResponse("GetGenericPortMappingEntry",
                                                        FakeIgdServer::Entry(81, "TCP", "e")));
       },
       false},
      {"new entry forever",
       [](int index, Reply& reply) {
         // Distinct entries without end. The query is expected to report a failure here, whereas
         // the repeated entry above counts as one mapping.
         reply.Respond(
             200, FakeIgdServer::SoapResponse(
                      "GetGenericPortMappingEntry",
                      FakeIgdServer::Entry(index % 65535 + 1, index / 65535 ? "UDP" : "TCP", "e")));
       },
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIgdServer server([&](const HttpRequest& request, Reply& reply) {
      if (request.action != "GetGenericPortMappingEntry") return false;
      const auto start = request.body.find("<NewPortMappingIndex>") + 21;
      // The handler passes the requested index on, so a case can answer by position.
      c.answer(std::stoi(request.body.substr(start)), reply);
      return true;
    });
    auto gateway = GatewayFor(server);
    DefaultDocumentFactory documents;
    NoPause pause;
    fakes::CallLog log;
    fakes::FakeGatewayRecord record(log);
    const std::string text =
        QueryIGDNAT(GatewayContext{documents, *gateway, *gateway, pause, "/nonexistent", record});
    pugi::xml_document document;
    // Fatal, because the later checks need a parsed document.
    ASSERT_TRUE(document.load_string(text.c_str())) << text;
    // What the lenient parser lets through but XML 1.0 forbids.
    for (const char byte : text) {
      // char may be signed; without the cast, bytes from 0x80 up would be negative and pass for
      // control characters.
      const auto code = static_cast<unsigned char>(byte);
      EXPECT_FALSE(code < 0x20 && code != '\t' && code != '\n' && code != '\r')
          << "control character " << int{code} << " in " << text;
    }
    // XML does not allow this sequence in plain text, and the query is not expected to use it to
    // close a CDATA section either.
    EXPECT_EQ(text.find("]]>"), std::string::npos) << text;
    const auto root = document.child("Quorvel");
    // A failure has to carry both an error element and a description that says something.
    if (c.failure) {
      EXPECT_TRUE(root.child("Error")) << text;
      EXPECT_FALSE(std::string(root.child("Description").text().get()).empty()) << text;
    } else {
      // Also shows that the markup case stayed text: had its escaped tags been written out raw, an
      // Error element could have appeared.
      EXPECT_FALSE(root.child("Error")) << text;
      EXPECT_STREQ(root.child("Count").text().get(), "1") << text;
    }
  }
}

}  // namespace
}  // namespace portwright
