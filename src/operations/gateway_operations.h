#pragma once

#include <string>

#include "gateway/nat_objects.h"
#include "xmldoc/dorv_xml.h"

namespace portwright {

// What the gateway operations need from the platform.
struct GatewayContext {
  const DocumentFactory& documents;
  NatFactory& nat;
  LocalAddress& local_address;
  Pause& pause;
  std::string folder;  // the program's folder
};

// Each returns its result document as text. A failure of the document component inside an
// operation's own failure handling is thrown to the caller.

// Lists the gateway's mappings; stops at the first failure and answers with its document.
std::string QueryIGDNAT(const GatewayContext& context);
// Adds the configured mappings and records them; stops at the first failure.
std::string CfgIGDNAT(const GatewayContext& context);
// Removes the configured mappings; stops at the first failure.
std::string ClearIGDNAT(const GatewayContext& context);

}  // namespace portwright
