#pragma once

#include <memory>
#include <string>

#include "gateway/gateway_record.h"

namespace portwright {

// The gateway record in the file at `path`: read without a lock, changed under the lock file
// `<path>.lock` (waiting up to 20 s for another process) and replaced atomically.
std::unique_ptr<GatewayRecord> OpenGatewayRecordFile(std::string path);

// The record's file name; it lies beside the firewall's policy store.
inline constexpr const char* kGatewayRecordFileName = "gateway.xml";

}  // namespace portwright
