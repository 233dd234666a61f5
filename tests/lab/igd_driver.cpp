// Runs our UPnP client inside a lab namespace (`ip netns exec NS igd_driver ...`), so that
// tests and the benchmark can drive it from outside. Prints one line per result; failures go
// to stderr as "failure NUMBER DESCRIPTION" with exit status 1.
#include <charconv>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "core/failure.h"
#include "gateway/record/record_file.h"
#include "gateway/upnp/upnp_gateway.h"
#include "operations/gateway_operations.h"
#include "xmldoc/dorv_xml.h"

namespace {

using namespace portwright;

// Returns the exit status for a wrong command line, 2, which keeps it apart from 1 for a failure
// and 3 for an absent gateway.
int Usage() {
  std::cerr << "usage: igd_driver [--url DESCRIPTION_URL] [--walk] [--timed] COMMAND...\n"
               "  --walk          list one GetGenericPortMappingEntry at a time, even on IGD:2\n"
               "  --timed         after query|cfg|clear, print \"took MILLISECONDS\" on stderr\n"
               "  find            print \"found\" or \"absent\" and the time it took\n"
               "  localip\n"
               "  count\n"
               "  list            one tab-separated line per mapping\n"
               "  add EXT PROTO INT DESCRIPTION   (internal client: our local address)\n"
               "  remove EXT PROTO\n"
               "  query|cfg|clear FOLDER   run QueryIGDNAT, CfgIGDNAT or ClearIGDNAT and print\n"
               "                           the result document\n";
  return 2;
}

// Accepts only a complete decimal number that fits 32 bits. "8080" gives 8080; "", "80x", "+80"
// and "99999999999" throw. A leading minus is accepted and no port range is applied here.
std::int32_t Number(const std::string& text) {
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use and still reports success, so "80x" is
  // caught only by comparing the end pointer.
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw Failure(error::kInvalidArgument, "not a number: " + text);
  }
  return value;
}

// The description goes last because it is free text: a tab inside it can't shift the fields before
// it.
void Print(const StaticPortMapping& mapping) {
  std::cout << mapping.ExternalPort() << '\t' << mapping.Protocol() << '\t'
            << mapping.InternalClient() << '\t' << mapping.InternalPort() << '\t'
            << (mapping.Enabled() ? "Y" : "N") << '\t' << mapping.ExternalIPAddress() << '\t'
            << mapping.Description() << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  UpnpGatewayOptions options;
  // The options are recognised only in the order --url, --walk, --timed, since each test looks at
  // the first argument left after the earlier ones were erased.
  if (args.size() >= 2 && args[0] == "--url") {
    options.description_url = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (!args.empty() && args[0] == "--walk") {
    options.bulk_listing = false;
    args.erase(args.begin());
  }
  bool timed = false;
  if (!args.empty() && args[0] == "--timed") {
    timed = true;
    args.erase(args.begin());
  }
  if (args.empty()) return Usage();
  if (args.size() == 2 && (args[0] == "query" || args[0] == "cfg" || args[0] == "clear")) {
    // Timed from here: what the operation takes, not what starting the process takes.
    const auto start = std::chrono::steady_clock::now();
    DefaultDocumentFactory documents;
    auto gateway = CreateUpnpGateway(options);
    auto pause = CreatePause();
    const auto record = OpenGatewayRecordFile(args[1] + "/gateway.xml");
    // The one gateway object fills two places of the context. The objects dereferenced here are
    // locals of this block, so they outlive the operation.
    const GatewayContext context{documents, *gateway, *gateway, *pause, args[1], *record};
    if (args[0] == "query") {
      std::cout << QueryIGDNAT(context) << '\n';
    } else if (args[0] == "cfg") {
      std::cout << CfgIGDNAT(context) << '\n';
    } else {
      std::cout << ClearIGDNAT(context) << '\n';
    }
    // The time goes to stderr so that stdout holds nothing but the result document. It includes
    // creating the gateway and printing the document.
    if (timed) {
      std::cerr << "took "
                << std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count()
                << '\n';
    }
    return 0;
  }
  try {
    auto gateway = CreateUpnpGateway(options);
    // Started after the gateway object exists, so "find" reports only the time taken to obtain the
    // collection.
    const auto start = std::chrono::steady_clock::now();
    auto collection = gateway->CreateNat()->StaticPortMappingCollection();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    const std::string& command = args[0];
    if (command == "find") {
      // For "find" an absent gateway is an answer, not an error, so it exits with 0 either way.
      // The other commands need the collection and exit with 3 without it.
      std::cout << (collection ? "found" : "absent") << ' ' << took.count() << '\n';
      return 0;
    }
    if (!collection) {
      std::cerr << "absent\n";
      return 3;
    }
    if (command == "localip") {
      std::cout << gateway->LocalIP() << '\n';
    } else if (command == "count") {
      std::cout << collection->Count() << '\n';
    } else if (command == "list") {
      auto entries = collection->Enumerate();
      while (auto entry = entries->Next()) Print(*entry);
    } else if (command == "add" && args.size() == 5) {
      auto added = collection->Add(Number(args[1]), args[2], Number(args[3]), gateway->LocalIP(),
                                   true, args[4]);
      // Prints the mapping that Add returned rather than the arguments.
      Print(*added);
    } else if (command == "remove" && args.size() == 3) {
      collection->Remove(Number(args[1]), args[2]);
      std::cout << "removed\n";
    } else {
      // Reached only once a gateway was found: "add 8080 TCP" exits with 2 when there is one, but
      // with 3 when there is none.
      return Usage();
    }
    return 0;
  } catch (const Failure& failure) {
    std::cerr << "failure " << failure.number() << ' ' << failure.description() << '\n';
    return 1;
  }
}
