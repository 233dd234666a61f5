#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/enumerator.h"

// The LAN gateway's port mappings as the gateway operations see them: a NAT object that finds
// the gateway, and its collection of static port mappings, shaped after the members that the
// operations use. Every member may throw Failure.
namespace portwright {

// One static port mapping on the gateway.
class StaticPortMapping {
 public:
  virtual ~StaticPortMapping() = default;
  virtual std::string Description() const = 0;
  virtual std::string ExternalIPAddress() const = 0;
  virtual std::string InternalClient() const = 0;
  virtual std::string Protocol() const = 0;
  virtual bool Enabled() const = 0;
  virtual std::int32_t ExternalPort() const = 0;
  virtual std::int32_t InternalPort() const = 0;
};

// The gateway's static port mappings, found by external port and protocol.
class StaticPortMappingCollection {
 public:
  virtual ~StaticPortMappingCollection() = default;
  virtual std::int32_t Count() = 0;
  virtual std::unique_ptr<Enumerator<StaticPortMapping>> Enumerate() = 0;
  // Adds a mapping and returns the new entry as the gateway reports it.
  virtual std::unique_ptr<StaticPortMapping> Add(std::int32_t external_port,
                                                 const std::string& protocol,
                                                 std::int32_t internal_port,
                                                 const std::string& internal_client, bool enabled,
                                                 const std::string& description) = 0;
  virtual void Remove(std::int32_t external_port, const std::string& protocol) = 0;
};

// The gateway as found on the local network.
class UPnPNAT {
 public:
  virtual ~UPnPNAT() = default;
  // The gateway's mapping collection; nullptr (absent, no failure) when no gateway answers.
  virtual std::unique_ptr<portwright::StaticPortMappingCollection>
  StaticPortMappingCollection() = 0;
};

// Creates the NAT object.
class NatFactory {
 public:
  virtual ~NatFactory() = default;
  virtual std::unique_ptr<UPnPNAT> CreateNat() = 0;
};

// This host's local IP address as text.
class LocalAddress {
 public:
  virtual ~LocalAddress() = default;
  virtual std::string LocalIP() = 0;
};

// Blocks the calling thread.
class Pause {
 public:
  virtual ~Pause() = default;
  virtual void Sleep(int milliseconds) = 0;
};

// The real pause.
std::unique_ptr<Pause> CreatePause();

}  // namespace portwright
