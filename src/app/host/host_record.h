#pragma once

#include <memory>
#include <string>

#include "gateway/gateway_record.h"

namespace portwright {

// Where this host keeps the gateway record (host_record_linux.cpp, host_record_windows.cpp):
// beside the firewall's policy store on Linux, in the program data folder on Windows.
std::string HostGatewayRecordPath();

// This host's gateway record.
std::unique_ptr<GatewayRecord> OpenHostGatewayRecord();

}  // namespace portwright
