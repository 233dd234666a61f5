#pragma once

#include <functional>
#include <memory>
#include <string>

#include "gateway/gateway_record.h"

namespace portwright {

// The gateway record in the file at `path`: read without a lock, changed under the lock file
// `<path>.lock` (waiting up to 20 s for another process) and replaced atomically.
std::unique_ptr<GatewayRecord> OpenGatewayRecordFile(std::string path);

// Judges the record's folder before the record is read or checked (`make` false: a missing
// folder is left missing) and before it is changed (`make` true: a missing folder is made);
// throws Failure to refuse it.
using RecordFolderCheck = std::function<void(bool make)>;

// The same, with the folder judged by `check_folder` first.
std::unique_ptr<GatewayRecord> OpenGatewayRecordFile(std::string path,
                                                     RecordFolderCheck check_folder);

// The record's file name; it lies beside the firewall's policy store.
inline constexpr const char* kGatewayRecordFileName = "gateway.xml";

}  // namespace portwright
