/*
 * Exercises the policy store at two levels: policies are turned into XML text and back in memory,
 * and whole stores are written to and read from a folder made for each test. Sample supplies the
 * policy that the round trip, the comparison with pugixml and the file tests measure against. The
 * parsing tests feed hand-written XML instead, to fix how mismatched or damaged entries are
 * treated. The failure tests make a write impossible or cut it short, then check that what was
 * stored earlier is still there.
 */
#include "firewall/linux/policy_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <pugixml.hpp>

#include "core/failure.h"

namespace portwright::fw {
namespace {

// The text goes into both names and the application path, so one awkward string is tried in
// several attributes. Each remote address must agree with the scope before it (1 with
// "LocalSubnet", 0 with "*"), because parsing derives the address from the scope and a mismatched
// pair would not compare equal afterwards. Ports 65535 and 1 are the two ends of the accepted
// range.
Policy Sample(const std::string& text) {
  Policy policy = DefaultPolicy();
  policy.firewall_enabled = true;
  policy.services[1].enabled = true;
  policy.applications.push_back({text, "/opt/" + text, 2, 1, "LocalSubnet", false});
  policy.ports.push_back({text, 65535, kProtocolUdp, 2, 0, "*", true, false});
  policy.ports.push_back({"plain", 1, kProtocolTcp, 2, 1, "LocalSubnet", false, true});
  return policy;
}

TEST(PolicyStore, EveryTextSurvivesTheRoundTrip) {
  // These end up in XML attribute values, where a reader turns raw tabs and line breaks into
  // spaces. They come back unchanged only if the writer puts them down as character references.
  const std::vector<std::string> texts = {
      "",
      "plain",
      "quote \" apostrophe ' ampersand & lt < gt >",
      "semi; brace { } bracket [ ]",
      "line one\nline two\r\nline three\rend",
      "\ttab and  spaces  ",
      "   ",
      "control \x01\x02\x1f characters",
      "Ünïcödé ✓ 字",
      "]]> <!-- --> <?pi?>",
  };
  for (const auto& text : texts) {
    // The brackets make the empty and the all-blank text visible in a failure message.
    SCOPED_TRACE(testing::Message() << "text: [" << text << "]");
    const Policy policy = Sample(text);
    EXPECT_EQ(ParsePolicy(SerializePolicy(policy), "test"), policy);
  }
}

// Scope decides what an entry opens; RemoteAddresses reads as that scope, also in stores
// written before the two were linked ("*" beside a local-subnet scope).
TEST(PolicyStore, RemoteAddressesReadAsTheScope) {
  // The text has no Profile element, and parsing has to accept that. Application "a" and port "q"
  // carry scope 1 beside "*", while port "p" has the opposite mismatch.
  const std::string text =
      "<PortwrightFirewall version=\"1\"><AuthorizedApplications>"
      "<Application Name=\"a\" ProcessImageFileName=\"/opt/a\" IpVersion=\"2\" Scope=\"1\" "
      "RemoteAddresses=\"*\" Enabled=\"Y\" /></AuthorizedApplications><GloballyOpenPorts>"
      "<OpenPort Name=\"p\" Port=\"80\" Protocol=\"6\" IpVersion=\"2\" Scope=\"0\" "
      "RemoteAddresses=\"LocalSubnet\" Enabled=\"Y\" BuiltIn=\"N\" />"
      "<OpenPort Name=\"q\" Port=\"81\" Protocol=\"6\" IpVersion=\"2\" Scope=\"1\" "
      "RemoteAddresses=\"*\" Enabled=\"Y\" BuiltIn=\"N\" /></GloballyOpenPorts>"
      "</PortwrightFirewall>";
  const Policy policy = ParsePolicy(text, "test");
  ASSERT_EQ(policy.applications.size(), 1u);
  EXPECT_EQ(policy.applications[0].scope, 1);
  EXPECT_EQ(policy.applications[0].remote_addresses, "LocalSubnet");
  ASSERT_EQ(policy.ports.size(), 2u);
  EXPECT_EQ(policy.ports[0].remote_addresses, "*");
  EXPECT_EQ(policy.ports[1].remote_addresses, "LocalSubnet");
}

// The store's text is written by hand; it must stay what pugixml writes for the document, so
// stores written before and after read the same.
TEST(PolicyStore, TheTextIsWhatPugixmlWritesForTheDocument) {
  std::string every_byte;
  // Zero is left out because it would end a C string. The counter is an int since a char could not
  // reach 256 to end the loop. In this order the bytes from 128 up are not valid UTF-8, so they
  // must pass through untouched.
  for (int c = 1; c < 256; ++c) every_byte += static_cast<char>(c);
  std::vector<Policy> policies = {DefaultPolicy(), Sample(every_byte), Sample("plain")};
  // The last policy has no services and no applications, which covers sections without children
  // next to a filled port list.
  policies.back().services.clear();
  policies.back().applications.clear();
  for (const auto& policy : policies) {
    const std::string text = SerializePolicy(policy);
    pugi::xml_document doc;
    // With parse_eol on, pugixml would fold carriage returns into line feeds while loading, and
    // the document would no longer hold exactly what was serialized.
    ASSERT_TRUE(doc.load_buffer(text.data(), text.size(), pugi::parse_default & ~pugi::parse_eol));
    std::ostringstream saved;
    doc.save(saved, "  ", pugi::format_default, pugi::encoding_utf8);
    EXPECT_EQ(text, saved.str());
  }
}

TEST(PolicyStore, DamagedStoresAreRefusedWithTheReason) {
  struct Case {
    const char* xml;
    const char* fragment;
  };
  // Each fragment ties the refusal to its own cause, so a case cannot pass by failing for another
  // reason. "80abc" shows that a number followed by other characters is refused rather than read
  // as 80.
  const Case cases[] = {
      {"<PortwrightFirewall><GloballyOpenPorts>", "not readable XML"},
      {"<Other/>", "no PortwrightFirewall element"},
      {R"(<PortwrightFirewall><Profile FirewallEnabled="yes" ExceptionsNotAllowed="N"/></PortwrightFirewall>)",
       "not Y or N"},
      {R"(<PortwrightFirewall><GloballyOpenPorts><OpenPort Port="80abc" Protocol="6" IpVersion="2" Scope="0" Enabled="Y" BuiltIn="N"/></GloballyOpenPorts></PortwrightFirewall>)",
       "80abc"},
      {R"(<PortwrightFirewall><GloballyOpenPorts><OpenPort Port="0" Protocol="6" IpVersion="2" Scope="0" Enabled="Y" BuiltIn="N"/></GloballyOpenPorts></PortwrightFirewall>)",
       "from 1 to 65535"},
      {R"(<PortwrightFirewall><GloballyOpenPorts><OpenPort Port="80" Protocol="1" IpVersion="2" Scope="0" Enabled="Y" BuiltIn="N"/></GloballyOpenPorts></PortwrightFirewall>)",
       "neither 6 nor 17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    try {
      ParsePolicy(c.xml, "/x/firewall.xml");
      // A parse that throws nothing would otherwise pass unnoticed. The failure is not fatal, so
      // the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), error::kInvalidData);
      EXPECT_NE(failure.description().find(c.fragment), std::string::npos) << failure.description();
      EXPECT_NE(failure.description().find("/x/firewall.xml"), std::string::npos);
    }
  }
}

class StoreFolder : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "pw-store-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs a writable string, and folder_ can
    // take the name only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(StoreFolder, MissingStoreReadsAsTheDefaultAndWritesLeaveNoTemporaries) {
  // The "sub" folder does not exist yet: reading has to cope without it, while writing needs the
  // folder that taking the lock creates.
  PolicyStore store(folder_ / "sub" / "firewall.xml");
  EXPECT_EQ(store.Read(), DefaultPolicy());
  EXPECT_EQ(store.RulesetPath(), folder_ / "sub" / "ruleset.nft");
  { auto lock = store.LockExclusive(); }  // creates the folder
  store.Write(Sample("x"));
  store.Write(Sample("y"));
  EXPECT_EQ(store.Read(), Sample("y"));
  std::vector<std::string> names;
  // A leftover temporary would show up as an extra name here. The lock file is expected, as it
  // outlives the lock itself.
  for (const auto& entry : std::filesystem::directory_iterator(folder_ / "sub")) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives entries in no particular order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"firewall.xml", "firewall.xml.lock"}));
}

TEST_F(StoreFolder, AFailedWriteKeepsTheOldFile) {
  const auto path = folder_ / "firewall.xml";
  const PolicyStore store(path);
  store.WriteText("old");
  // A filled directory in the ruleset's place can be neither opened for writing nor replaced by
  // renaming a file over it. Unlike permission bits, this also stops root.
  std::filesystem::create_directory(folder_ / "ruleset.nft");
  std::filesystem::create_directory(folder_ / "ruleset.nft" / "x");
  EXPECT_THROW(store.WriteRuleset("new"), Failure);
  EXPECT_THROW(PolicyStore(folder_ / "no" / "such" / "file").WriteText("new"), Failure);
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "old");
}

// The store's own write fails half-way (the process's file size limit stops it, as a full disk
// would): the old store stays whole, and no temporary file is left.
TEST_F(StoreFolder, AStoreWriteThatFailsKeepsTheOldStoreWhole) {
  const auto path = folder_ / "firewall.xml";
  const PolicyStore store(path);
  store.Write(Sample("old"));
  // Comparing raw bytes catches a change that would still parse to the same policy.
  const auto read = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string old_text = read();
  ASSERT_FALSE(old_text.empty());

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of killing us
  // Only the soft limit is lowered. Keeping the hard limit lets an unprivileged process raise the
  // soft one again afterwards. The 4096 characters written below go far past 64 bytes.
  const rlimit small{64, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The message is kept and checked only after the limit is restored, because the test's own
  // output may go to a file and would meet the same limit.
  std::string failed;
  try {
    store.Write(Sample(std::string(4096, 'x')));
  } catch (const Failure& failure) {
    failed = failure.description();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  EXPECT_NE(failed.find(path.string()), std::string::npos)
      << "no failure naming the store: " << failed;
  EXPECT_EQ(read(), old_text);
  EXPECT_EQ(store.Read(), Sample("old"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    names.push_back(entry.path().filename().string());
  }
  // No lock is taken in this test, so the store is the only name expected and no sorting is
  // needed.
  EXPECT_EQ(names, std::vector<std::string>{"firewall.xml"});
}

TEST(PolicyStore, ProgramIdentityIgnoresSpellingOfThePath) {
  // The first path goes into /opt/a, back to /opt, into a again and stays there for ".", which
  // leaves /opt/a/prog.
  EXPECT_EQ(ProgramIdentity("/opt/a/../a/./prog"), ProgramIdentity("/opt/a/prog"));
  EXPECT_NE(ProgramIdentity("/opt/a/prog"), ProgramIdentity("/opt/b/prog"));
}

}  // namespace
}  // namespace portwright::fw
