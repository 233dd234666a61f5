#pragma once

#include <memory>
#include <string>

#include "operations/operations.h"

namespace portwright {

// The operations wired to this host's real platform objects: the firewall backend of the
// platform, the UPnP gateway client, the file system and the pause. `folder` is the folder
// that holds IPPortConfig.xml and Kessamund.xml.
class HostPlatform {
 public:
  virtual ~HostPlatform() = default;
  virtual Operations& operations() = 0;
};

// How long a gateway, once found, serves the operations: one operation call (the window, where
// the host's address or its gateway may change between two clicks), or the whole run (the
// unattended modes and the CLI, whose operations follow one another and then the program ends).
enum class GatewayLifetime { kOperationCall, kRun };

std::unique_ptr<HostPlatform> CreateHostPlatform(const std::string& folder,
                                                 GatewayLifetime gateway_lifetime);

}  // namespace portwright
