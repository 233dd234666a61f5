#pragma once

#include <string>

#include "operations/firewall_operations.h"
#include "operations/gateway_operations.h"
#include "operations/port_configuration.h"

namespace portwright {

// The seven operations of the program, as the window, the unattended modes and the CLI call
// them. Each returns its result document as text; a failure that escapes an operation is
// thrown as Failure.
class Operations {
 public:
  virtual ~Operations() = default;
  virtual std::string EnableUPNPService() = 0;
  virtual std::string QueryFireWall() = 0;
  virtual std::string QueryIGDNAT() = 0;
  virtual std::string ClearFireWall() = 0;
  virtual std::string ClearIGDNAT() = 0;
  virtual std::string CfgFireWall() = 0;
  virtual std::string CfgIGDNAT() = 0;
  // Throws the Failure that loading the port configuration file meets now (no file, one that
  // cannot be read or is malformed), naming its path; changes nothing.
  virtual void CheckConfiguration() = 0;
};

// The operations over the given platform services.
class PlatformOperations final : public Operations {
 public:
  PlatformOperations(FirewallContext firewall, GatewayContext gateway)
      : firewall_(std::move(firewall)), gateway_(std::move(gateway)) {}

  std::string EnableUPNPService() override { return portwright::EnableUPNPService(firewall_); }
  std::string QueryFireWall() override { return portwright::QueryFireWall(firewall_); }
  std::string QueryIGDNAT() override { return portwright::QueryIGDNAT(gateway_); }
  std::string ClearFireWall() override { return portwright::ClearFireWall(firewall_); }
  std::string ClearIGDNAT() override { return portwright::ClearIGDNAT(gateway_); }
  std::string CfgFireWall() override { return portwright::CfgFireWall(firewall_); }
  std::string CfgIGDNAT() override { return portwright::CfgIGDNAT(gateway_); }
  void CheckConfiguration() override {
    CheckPortConfiguration(firewall_.documents, firewall_.folder);
  }

 private:
  FirewallContext firewall_;
  GatewayContext gateway_;
};

}  // namespace portwright
