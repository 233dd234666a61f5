#pragma once

#include <optional>
#include <string_view>

#include "gateway/upnp/default_route.h"

namespace portwright {

// The default route in the text of Linux's /proc/net/route (of several, the first with the
// lowest metric); nothing when it lists none that is up.
std::optional<DefaultRoute> ParseLinuxRouteTable(std::string_view text);

}  // namespace portwright
