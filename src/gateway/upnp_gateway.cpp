#include "gateway/upnp_gateway.h"

#include "xmldoc/failure.h"

namespace portwright {

// Placeholder until the UPnP client lands: no gateway ever answers.
namespace {
class NoGateway final : public UpnpGateway {
 public:
  std::unique_ptr<UPnPNAT> CreateNat() override {
    throw Failure(error::kNotImplemented, "The UPnP client is not available");
  }
  std::string LocalIP() override { return "127.0.0.1"; }
};
}  // namespace

std::unique_ptr<UpnpGateway> CreateUpnpGateway() { return std::make_unique<NoGateway>(); }

}  // namespace portwright
