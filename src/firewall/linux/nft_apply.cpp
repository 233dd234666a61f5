#include "firewall/linux/nft_apply.h"

#include <linux/capability.h>
#include <nftables/libnftables.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/failure.h"
#include "firewall/linux/nft_ruleset.h"

namespace portwright::fw {
namespace {

std::string TableText() {
  return std::string(kTableFamily) + " " + kTableName;
}

class NftablesApplier final : public RulesetApplier {
 public:
  void Apply(const std::string& json_batch) override {
    // Without the right libnftables 1.0 writes "Operation not permitted (you must be root)" to
    // standard error itself, past its error buffer; it is not asked at all then.
    if (!HasNetAdminCapability()) {
      throw Failure(error::kAccessDenied, "access denied: the nftables table " + TableText() +
                                              " cannot be applied without CAP_NET_ADMIN");
    }
    struct nft_ctx* ctx = nft_ctx_new(NFT_CTX_DEFAULT);
    if (ctx == nullptr) {
      throw Failure(error::kUnspecified, "cannot create a libnftables context");
    }
    // libnftables reads JSON input only once JSON output is switched on.
    nft_ctx_output_set_flags(ctx, NFT_CTX_OUTPUT_JSON);
    nft_ctx_buffer_output(ctx);
    nft_ctx_buffer_error(ctx);
    const int rc = nft_run_cmd_from_buffer(ctx, json_batch.c_str());
    // Each call hands out what was buffered since the last one, so it is asked once.
    const char* buffered = rc != 0 ? nft_ctx_get_error_buffer(ctx) : nullptr;
    std::string errors = buffered != nullptr ? buffered : "";
    nft_ctx_free(ctx);
    if (rc == 0) return;
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' ')) errors.pop_back();
    if (errors.empty()) errors = "no error text from libnftables";
    if (errors.find("Operation not permitted") != std::string::npos) {
      throw Failure(error::kAccessDenied, "access denied: the kernel refused the nftables table " +
                                              TableText() + ": " + errors);
    }
    throw Failure(error::kUnspecified,
                  "the kernel did not accept the nftables table " + TableText() + ": " + errors);
  }
};

}  // namespace

std::shared_ptr<RulesetApplier> CreateNftablesApplier() {
  return std::make_shared<NftablesApplier>();
}

bool HasNetAdminCapability() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_NET_ADMIN / 32].effective & (1u << (CAP_NET_ADMIN % 32))) != 0;
}

}  // namespace portwright::fw
