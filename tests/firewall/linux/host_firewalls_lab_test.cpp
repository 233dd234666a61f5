// Portwright on hosts whose incoming traffic another firewall already filters: real firewalld
// and real ufw in the test's namespaces, with real connections from a peer.
#include "host_firewalls_lab.h"

namespace portwright::lab {
namespace {

TEST_F(FirewalldLab, BlocksWhatItDoesNotAllow) {
  Helper listener(SelfPath(), {"--listen", "tcp", "5000"});
  Helper ssh(SelfPath(), {"--listen", "tcp", "22"});
  ASSERT_TRUE(listener.ready() && ssh.ready());
  EXPECT_FALSE(Reachable(5000));
  EXPECT_TRUE(Reachable(22));  // the default zone's own ssh service
}

TEST_F(UfwLab, BlocksWhatItDoesNotAllow) {
  Helper listener(SelfPath(), {"--listen", "tcp", "5000"});
  Helper ssh(SelfPath(), {"--listen", "tcp", "22"});
  ASSERT_TRUE(listener.ready() && ssh.ready());
  ASSERT_EQ(Ufw("allow 22/tcp").status, 0);
  EXPECT_FALSE(Reachable(5000));
  EXPECT_TRUE(Reachable(22));
}

}  // namespace
}  // namespace portwright::lab
