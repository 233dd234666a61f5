#pragma once

#include <string>
#include <vector>

#include "core/notices.h"
#include "gateway/nat_objects.h"
#include "operations/line_watch.h"
#include "xmldoc/dorv_xml.h"

namespace portwright {

// What the gateway operations need from the platform.
struct GatewayContext {
  const DocumentFactory& documents;
  NatFactory& nat;
  LocalAddress& local_address;
  Pause& pause;
  std::string folder;  // the program's folder
  // Told what no result document carries: the line that configuring or clearing stopped at,
  // and a configuration file that is not there: printed on standard error by the command
  // line, shown with the result by the window.
  Notices* notices = nullptr;
  // Told which configuration line the gateway calls that follow come from; may be null.
  LineWatch* lines = nullptr;
};

// Each returns its result document as text. A failure of the document component inside an
// operation's own failure handling is thrown to the caller.

// Lists the gateway's mappings; stops at the first failure and answers with its document.
std::string QueryIGDNAT(const GatewayContext& context);
// Adds the configured mappings and records them; stops at the first failure, and tells the
// context's notices which line it stopped at.
std::string CfgIGDNAT(const GatewayContext& context);
// Removes the configured mappings; stops at the first failure, and tells the context's notices
// which line it stopped at. Without a configuration file there is nothing to remove: the
// success document, and the notices are told.
std::string ClearIGDNAT(const GatewayContext& context);

// What one pass of KeepIGDNAT did and could not do.
struct GatewayKeep {
  std::vector<std::string> restored;  // one short line per change made
  std::vector<std::string> missing;   // one line per listed mapping not in place, with why
};

// Puts back every configured mapping that the gateway lacks, as CfgIGDNAT adds it, and goes
// on past a line that fails. A mapping of a listed port that another host holds is reported
// and left alone. When a mapping is in place afterwards and the gateway's external address or
// this host's address differs from what a configured status file records, updates them there.
// Changes nothing, files included, when everything is in place. Failures of the document
// component, of loading the configuration and of the line count are thrown.
GatewayKeep KeepIGDNAT(const GatewayContext& context);

}  // namespace portwright
