// Feeds arbitrary bytes to the readers of the network configuration's outside
// input: the kernel's IPv4 and IPv6 route tables, resolver configuration files
// and rtnetlink datagrams (notifications and answers to route requests).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/netconfig/ResolvConf.h"
#include "platform/netconfig/RouteTable.h"
#include "platform/netconfig/RtnetlinkMessages.h"

using namespace sv::netconfig;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)lowestMetricInterface(parseIpv4DefaultRoutes(text));
    (void)lowestMetricInterface(parseIpv6DefaultRoutes(text));
    for (auto& server : parseNameservers(text)) (void)isLoopbackAddress(server);
    (void)rtnetlinkSignalsChange({data, size});
    (void)parseRouteReply({data, size}, 1);
    return 0;
}
