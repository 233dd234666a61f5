// The policy editor against the plain list operations it stands for: the same policy after any
// run of puts, removes, acceptances and undos.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>

#include "firewall/linux/policy_editor.h"

namespace portwright::fw {
namespace {

// What a change does to the lists, written the plain way: one scan per change.
template <class Record, class IsOld, class IsNew>
bool PlainPut(std::vector<Record>& records, const IsOld& is_old, const IsNew& is_new,
              const Record& record, bool append) {
  // The first match is replaced in its place. Without a match the record goes to the end if
  // `append` is set; otherwise nothing changes and the result is false.
  auto it = std::find_if(records.begin(), records.end(), is_old);
  if (it == records.end()) {
    if (!append) return false;
    records.push_back(record);
    it = std::prev(records.end());
  } else {
    *it = record;
  }
  // Taken after push_back, which may move the elements. The record's new identity may already
  // belong to other entries, and those go: with ports 1, 2, 1, putting 1 over 2 leaves only the
  // middle entry. Comparing addresses works because erase_if tests each entry before anything is
  // moved onto it.
  const Record* kept = &*it;
  std::erase_if(records, [&](const Record& r) { return &r != kept && is_new(r); });
  return true;
}

auto SamePort(std::int32_t port, std::int32_t protocol) {
  return [=](const PortRecord& p) { return p.port == port && p.protocol == protocol; };
}
// Compares through ProgramIdentity, as the keys given to the editor do, and not by the text of the
// path.
auto SameProgram(const std::string& path) {
  return [identity = ProgramIdentity(path)](const ApplicationRecord& a) {
    return ProgramIdentity(a.path) == identity;
  };
}

TEST(PolicyEditor, EveryRunOfChangesGivesWhatThePlainListOperationsGive) {
  // The fixed seed makes a failing step come up again on the next run.
  std::mt19937 random(20261216);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Few identities, so that puts replace, move and drop entries as often as they add them; a
  // store may hold the same identity twice (edited by hand), so the start does.
  Policy plain = DefaultPolicy();
  // Gives ports 1, 2, 3, 4, 1, 2 with UDP at the first and fourth, so TCP port 2 is there twice,
  // and the programs p0, p1 and p2 twice each.
  for (int i = 0; i < 6; ++i) {
    plain.ports.push_back(PortRecord{.name = "start " + std::to_string(i),
                                     .port = 1 + i % 4,
                                     .protocol = i % 3 == 0 ? kProtocolUdp : kProtocolTcp});
    plain.applications.push_back(
        ApplicationRecord{.name = "start", .path = "/opt/p" + std::to_string(i % 3)});
  }
  PolicyEditor editor(plain);
  ASSERT_EQ(editor.Snapshot(), plain);
  // The model of undo: Accept copies the plain policy here and Undo copies it back. The starting
  // policy counts as accepted.
  Policy accepted = plain;
  for (int step = 0; step < 20000; ++step) {
    SCOPED_TRACE(step);
    // Ports 1 to 8 take in the four of the start and four that are new.
    const int port = 1 + pick(8), old_port = 1 + pick(8);
    const int protocol = pick(2) ? kProtocolTcp : kProtocolUdp;
    const int old_protocol = pick(2) ? kProtocolTcp : kProtocolUdp;
    const std::string path =
        "/opt/" + std::string(pick(2) ? "./" : "") + "p" + std::to_string(pick(6));
    const std::string old_path = "/opt/p" + std::to_string(pick(6));
    // Also serves as the random on/off value for the switches in case 5.
    const bool append = pick(2) == 0;
    const PortRecord port_record{
        .name = "n" + std::to_string(step), .port = port, .protocol = protocol};
    const ApplicationRecord app_record{.name = "n" + std::to_string(step), .path = path};
    // Port puts and Accept have two of the nine values each, so they come up about twice as often
    // as the others.
    switch (pick(9)) {
      case 0:
      case 1:
        EXPECT_EQ(editor.PutPort(old_port, old_protocol, port_record, append),
                  PlainPut(plain.ports, SamePort(old_port, old_protocol), SamePort(port, protocol),
                           port_record, append));
        break;
      case 2:
        // Both sides give the number of entries removed, so duplicates have to be counted too.
        EXPECT_EQ(editor.RemovePort(port, protocol),
                  std::erase_if(plain.ports, SamePort(port, protocol)));
        break;
      case 3:
        EXPECT_EQ(editor.PutApplication(ProgramIdentity(old_path), app_record, append),
                  PlainPut(plain.applications, SameProgram(old_path), SameProgram(path), app_record,
                           append));
        break;
      case 4:
        EXPECT_EQ(editor.RemoveApplication(ProgramIdentity(path)),
                  std::erase_if(plain.applications, SameProgram(path)));
        break;
      case 5: {
        editor.SetFirewallEnabled(!editor.FirewallEnabled());
        plain.firewall_enabled = !plain.firewall_enabled;
        editor.SetExceptionsNotAllowed(append);
        plain.exceptions_not_allowed = append;
        const int type = pick(4);  // 3 is no service
        bool found = false;
        for (auto& s : plain.services) {
          if (s.type == type) {
            s.enabled = append;
            found = true;
          }
        }
        EXPECT_EQ(editor.SetServiceEnabled(type, append), found);
        break;
      }
      case 6:
      case 7:
        editor.Accept();
        accepted = plain;
        break;
      case 8:
        editor.Undo();
        plain = accepted;
        break;
    }
    // Compared after every step and fatal, so the trace names the first step at which the two
    // part.
    ASSERT_EQ(editor.Snapshot(), plain);
  }
}

TEST(PolicyEditor, ServicesAndSwitchesComeBackWithUndo) {
  PolicyEditor editor(DefaultPolicy());
  EXPECT_TRUE(editor.SetServiceEnabled(kServiceUpnp, true));
  // An unknown service type is refused.
  EXPECT_FALSE(editor.SetServiceEnabled(7, true));
  editor.SetExceptionsNotAllowed(true);
  // Nothing has been accepted yet, so this goes back to the policy the editor was built with.
  editor.Undo();
  EXPECT_EQ(editor.Snapshot(), DefaultPolicy());
  editor.SetFirewallEnabled(true);
  editor.Accept();
  editor.SetFirewallEnabled(false);
  editor.Undo();
  EXPECT_TRUE(editor.Snapshot().firewall_enabled);
}

// Removing thousands of entries one by one, as clearing does, keeps the order of the rest and
// closes the holes it leaves.
TEST(PolicyEditor, ManyRemovalsKeepTheOrderOfTheRest) {
  Policy policy = DefaultPolicy();
  for (int port = 1; port <= 5000; ++port) {
    policy.ports.push_back(PortRecord{.name = std::to_string(port), .port = port});
  }
  PolicyEditor editor(policy);
  for (int port = 1; port <= 5000; ++port) {
    // Each removal is accepted on its own. Multiples of 7 stay, 714 of the 5000.
    if (port % 7 != 0) {
      ASSERT_EQ(editor.RemovePort(port, kProtocolTcp), 1u);
      editor.Accept();
    }
  }
  std::erase_if(policy.ports, [](const PortRecord& p) { return p.port % 7 != 0; });
  EXPECT_EQ(editor.Snapshot(), policy);
  // The survivors are 7, 14, 21 and so on, so port 14 is at index 1 and its replacement must stay
  // there. Port 1 was removed earlier, and nothing left of it may get in the way.
  EXPECT_TRUE(editor.PutPort(14, kProtocolTcp, PortRecord{.name = "moved", .port = 1}, false));
  policy.ports[1] = PortRecord{.name = "moved", .port = 1};
  EXPECT_EQ(editor.Snapshot(), policy);
}

}  // namespace
}  // namespace portwright::fw
