#pragma once

#include <string>
#include <vector>

#include "core/notices.h"
#include "fakes/call_log.h"
#include "fakes/fake_documents.h"
#include "fakes/fake_file_system.h"
#include "fakes/fake_firewall.h"
#include "fakes/fake_gateway_record.h"
#include "fakes/fake_nat.h"
#include "operations/firewall_operations.h"
#include "operations/gateway_operations.h"

namespace portwright::fakes {

// Notices kept in order, for tests to read.
struct RecordedNotices final : Notices {
  std::vector<std::string> lines;
  void Notice(const std::string& line) override { lines.push_back(line); }
};

// Every platform service as a fake, all recording into one CallLog, and the operations'
// contexts over them; test fixtures inherit it.
struct FakePlatform {
  CallLog log;
  FakeDocumentFactory documents{log};
  FakeFirewall firewall{log};
  FakeFileSystemFactory files{log};
  FakeNatFactory nat{log};
  FakeLocalAddress local{log};
  FakePause pause{log};
  FakeGatewayRecord record{log};

  FirewallContext FirewallIn(const std::string& folder) {
    return FirewallContext{documents, firewall, files, folder};
  }
  GatewayContext GatewayIn(const std::string& folder) {
    return GatewayContext{documents, nat, local, pause, folder, record};
  }
};

}  // namespace portwright::fakes
