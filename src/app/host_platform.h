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

std::unique_ptr<HostPlatform> CreateHostPlatform(const std::string& folder);

}  // namespace portwright
