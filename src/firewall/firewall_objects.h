#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/enumerator.h"

// The host firewall as the operations see it: a manager, its local policy with the current
// profile, and the profile's exceptions (authorized programs, open ports, services), shaped
// after the members that the operations use. Every member may throw Failure. Objects obtained from
// one another may be used for the duration of one operation call; none outlives it.
//
// An entry's Scope and RemoteAddresses are one setting seen two ways (core/firewall_numbers.h):
// SetScope(0) makes RemoteAddresses read "*", SetScope(1) "LocalSubnet"; SetRemoteAddresses
// "*" makes Scope read 0, "LocalSubnet" 1, and any other address list 2 (custom), where the
// backend supports one.
namespace portwright {

// An authorized application entry.
class FwAuthorizedApplication {
 public:
  virtual ~FwAuthorizedApplication() = default;
  virtual std::string Name() const = 0;
  virtual void SetName(const std::string& name) = 0;
  virtual std::string ProcessImageFileName() const = 0;
  virtual void SetProcessImageFileName(const std::string& path) = 0;
  virtual std::int32_t IpVersion() const = 0;
  virtual std::int32_t Scope() const = 0;
  virtual void SetScope(std::int16_t scope) = 0;
  virtual std::string RemoteAddresses() const = 0;
  virtual void SetRemoteAddresses(const std::string& addresses) = 0;
  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
};

// A globally open port entry.
class FwOpenPort {
 public:
  virtual ~FwOpenPort() = default;
  virtual std::string Name() const = 0;
  virtual void SetName(const std::string& name) = 0;
  virtual std::int32_t Port() const = 0;
  // The port as text; the entry converts it to its number, and refuses text that is not a
  // port number (keeping its previous port).
  virtual void SetPort(const std::string& port) = 0;
  virtual std::int32_t Protocol() const = 0;
  virtual void SetProtocol(std::int16_t protocol) = 0;
  virtual std::int32_t IpVersion() const = 0;
  virtual std::int32_t Scope() const = 0;
  virtual void SetScope(std::int16_t scope) = 0;
  virtual std::string RemoteAddresses() const = 0;
  virtual void SetRemoteAddresses(const std::string& addresses) = 0;
  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool BuiltIn() const = 0;
};

// A service entry (type 0 file and printer sharing, 1 UPnP framework, 2 remote desktop).
class FwService {
 public:
  virtual ~FwService() = default;
  virtual std::int32_t Type() const = 0;
  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
};

// The profile's services, each switched on or off as a whole.
class FwServices {
 public:
  virtual ~FwServices() = default;
  virtual std::unique_ptr<Enumerator<FwService>> Enumerate() = 0;
};

// The programs that the firewall lets receive connections.
class FwAuthorizedApplications {
 public:
  virtual ~FwAuthorizedApplications() = default;
  virtual std::unique_ptr<Enumerator<FwAuthorizedApplication>> Enumerate() = 0;
  // Adds the entry, or replaces the one with the same program path.
  virtual void Add(const FwAuthorizedApplication& application) = 0;
  // Removes the entry with that program path; one that is not there is a failure.
  virtual void Remove(const std::string& process_image_file_name) = 0;
};

// The ports that the firewall opens for every program.
class FwOpenPorts {
 public:
  virtual ~FwOpenPorts() = default;
  virtual std::unique_ptr<Enumerator<FwOpenPort>> Enumerate() = 0;
  // Adds the entry, or replaces the one with the same port and protocol.
  virtual void Add(const FwOpenPort& port) = 0;
  // Removes the entry with that port (as text) and protocol; one that is not there, or a
  // port text that is not a port number, is a failure.
  virtual void Remove(const std::string& port, std::int16_t protocol) = 0;
};

// The firewall settings in force: whether the firewall is on, whether exceptions count, and
// the exception lists.
class FwProfile {
 public:
  virtual ~FwProfile() = default;
  virtual bool FirewallEnabled() const = 0;
  virtual void SetFirewallEnabled(bool enabled) = 0;
  virtual bool ExceptionsNotAllowed() const = 0;
  virtual void SetExceptionsNotAllowed(bool not_allowed) = 0;
  virtual std::unique_ptr<FwServices> Services() = 0;
  virtual std::unique_ptr<FwAuthorizedApplications> AuthorizedApplications() = 0;
  virtual std::unique_ptr<FwOpenPorts> GloballyOpenPorts() = 0;
};

// The host's own firewall policy, which holds the profile in force.
class FwPolicy {
 public:
  virtual ~FwPolicy() = default;
  virtual std::unique_ptr<FwProfile> CurrentProfile() = 0;
};

// The entry to the host firewall.
class FwMgr {
 public:
  virtual ~FwMgr() = default;
  virtual std::unique_ptr<FwPolicy> LocalPolicy() = 0;
};

// Creates the firewall manager and new, unattached exception entries to fill and add.
class FirewallFactory {
 public:
  virtual ~FirewallFactory() = default;
  virtual std::unique_ptr<FwMgr> CreateManager() = 0;
  virtual std::unique_ptr<FwAuthorizedApplication> CreateApplication() = 0;
  virtual std::unique_ptr<FwOpenPort> CreateOpenPort() = 0;
  // Throws an access-denied Failure, saying what to do, when this process cannot change the
  // host firewall at all (no privilege); returns when it may, or when that cannot be told
  // beforehand. Changes nothing.
  virtual void CheckMayChange() = 0;
};

}  // namespace portwright
