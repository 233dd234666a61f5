#pragma once

#include <string>
#include <vector>

#include "core/notices.h"
#include "gateway/gateway_record.h"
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
  std::string folder;     // the program's folder
  GatewayRecord& record;  // what Portwright has configured on the gateway and not removed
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
// Adds the configured mappings, keeping each one that was added in the gateway record, and
// records the addresses in the status file; stops at the first failure, and tells the
// context's notices which line it stopped at.
std::string CfgIGDNAT(const GatewayContext& context);
// Removes the configured mappings that are Portwright's, each from the gateway record before
// the gateway: only an entry that is exactly the recorded one (IsRecordedMapping); another's
// entry on a configured port is left alone and told to the context's notices, and a port the
// gateway holds nothing on needs no removal. Stops at the first failure, and tells the
// context's notices which line it stopped at. Without a
// configuration file there is nothing to remove: the success document, and the notices are
// told.
std::string ClearIGDNAT(const GatewayContext& context);

// What one pass of KeepIGDNAT did and could not do.
struct GatewayKeep {
  std::vector<std::string> restored;  // one short line per change made
  std::vector<std::string> missing;   // one line per recorded mapping not in place, with why
};

// Puts back every mapping of the gateway record that the configuration still lists and the
// gateway lacks, as it was added, and goes on past one that fails; a mapping that the record
// does not hold is never added, so what ClearIGDNAT removed stays removed. A recorded mapping
// that the gateway still holds for this host's former address is moved to its address now; one
// that another host holds is reported and left alone. When a mapping is in place afterwards and
// the gateway's external address or this host's address differs from what a configured status
// file records, updates them there. Changes nothing, files included, when everything is in
// place. Failures of the document component, of loading the configuration and of the line
// count, and a record that cannot be read, are thrown.
GatewayKeep KeepIGDNAT(const GatewayContext& context);

}  // namespace portwright
