/*
 * Places the gateway record in the folder that holds the firewall's policy store.
 */
#include <filesystem>

#include "app/host/host_record.h"
#include "gateway/record/record_file.h"

#ifndef PORTWRIGHT_FIREWALL_STORE
// Must match the default in host_firewall_linux.cpp, or the two files part ways.
#define PORTWRIGHT_FIREWALL_STORE "/var/lib/portwright/firewall.xml"
#endif

namespace portwright {

std::string HostGatewayRecordPath() {
  return (std::filesystem::path(PORTWRIGHT_FIREWALL_STORE).parent_path() / kGatewayRecordFileName)
      .string();
}

std::unique_ptr<GatewayRecord> OpenHostGatewayRecord() {
  return OpenGatewayRecordFile(HostGatewayRecordPath());
}

}  // namespace portwright
