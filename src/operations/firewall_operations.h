#pragma once

#include <string>

#include "core/notices.h"
#include "firewall/file_system.h"
#include "firewall/firewall_objects.h"
#include "operations/line_watch.h"
#include "xmldoc/dorv_xml.h"

namespace portwright {

// What the firewall operations need from the platform.
struct FirewallContext {
  const DocumentFactory& documents;
  FirewallFactory& firewall;
  FileSystemFactory& files;
  std::string folder;  // the program's folder
  // Told one line for every step that CfgFireWall and ClearFireWall pass over, and what else
  // no result document carries: printed on standard error by the command line, shown with
  // the result by the window.
  Notices* notices = nullptr;
  // Told which configuration line the firewall calls that follow come from; may be null.
  LineWatch* lines = nullptr;
};

// Each returns its result document as text. A failure of the document component inside an
// operation's own failure handling is thrown to the caller. The passing-over operations tell
// the context's notices about every step they pass over.

// Lists the current profile; stops at the first failure and answers with its document.
std::string QueryFireWall(const FirewallContext& context);
// Switches the firewall on and adds the configured entries; passes over failing steps and
// tells the context's notices about each, and about a program file that does not exist.
// Changes nothing and answers with the failure document when the configuration file cannot be
// loaded or the process cannot change the firewall at all.
std::string CfgFireWall(const FirewallContext& context);
// Removes the configured entries (a program by its path as configured, else as the file
// system reports it); passes over failing steps and tells the context's notices about each.
// Without a configuration file there is nothing to remove: the success document, and the
// notices are told. Changes nothing and answers with the failure document when the file cannot
// be loaded or the process cannot change the firewall at all.
std::string ClearFireWall(const FirewallContext& context);
// Enables the UPnP framework service; stops at the first failure (missing rights included) and
// answers with its document (an empty text when it succeeds).
std::string EnableUPNPService(const FirewallContext& context);

}  // namespace portwright
