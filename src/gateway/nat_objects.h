#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/enumerator.h"

// The objects through which the gateway operations reach the port mappings of the local
// network's Internet gateway, shaped after the members that those operations use. Every member
// may throw Failure.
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

// The gateway's static port mappings.
class StaticPortMappingCollection {
 public:
  virtual ~StaticPortMappingCollection() = default;
  // How many mappings the gateway holds.
  virtual std::int32_t Count() = 0;
  // Hands out the gateway's mappings one at a time.
  virtual std::unique_ptr<Enumerator<StaticPortMapping>> Enumerate() = 0;
  // Adds a mapping and returns the new mapping entry.
  virtual std::unique_ptr<StaticPortMapping> Add(std::int32_t external_port,
                                                 const std::string& protocol,
                                                 std::int32_t internal_port,
                                                 const std::string& internal_client, bool enabled,
                                                 const std::string& description) = 0;
  // Removes the mapping of this external port and protocol.
  virtual void Remove(std::int32_t external_port, const std::string& protocol) = 0;
};

// The way to the gateway: finds it when its mappings are first asked for.
class UPnPNAT {
 public:
  virtual ~UPnPNAT() = default;
  // The gateway's mapping collection; nullptr (absent, no failure) when no gateway answers.
  virtual std::unique_ptr<portwright::StaticPortMappingCollection>
  StaticPortMappingCollection() = 0;
};

// Makes NAT objects; each operation call makes its own.
class NatFactory {
 public:
  virtual ~NatFactory() = default;
  virtual std::unique_ptr<UPnPNAT> CreateNat() = 0;
};

// This host's local IP address as text: the one on which it reaches the gateway.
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
