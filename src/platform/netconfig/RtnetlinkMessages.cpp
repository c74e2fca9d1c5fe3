#include "platform/netconfig/RtnetlinkMessages.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>

namespace sv::netconfig {

bool rtnetlinkSignalsChange(std::span<const std::uint8_t> datagram) {
    std::size_t offset = 0;
    while (datagram.size() - offset >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, datagram.data() + offset, sizeof header);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > datagram.size() - offset) return false;
        switch (header.nlmsg_type) {
            case RTM_NEWLINK:
            case RTM_DELLINK:
            case RTM_NEWADDR:
            case RTM_DELADDR:
            case RTM_NEWROUTE:
            case RTM_DELROUTE:
            case RTM_NEWRULE:
            case RTM_DELRULE:
                return true;
            default:
                break;
        }
        std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
        if (step > datagram.size() - offset) break;
        offset += step;
    }
    return false;
}

namespace {

// The interface of a route message, when it is one the kernel would send by.
std::optional<std::uint32_t> unicastInterface(std::span<const std::uint8_t> message) {
    if (message.size() < NLMSG_LENGTH(sizeof(rtmsg))) return std::nullopt;
    rtmsg route;
    std::memcpy(&route, message.data() + NLMSG_HDRLEN, sizeof route);
    if (route.rtm_type != RTN_UNICAST) return std::nullopt;
    std::size_t offset = NLMSG_LENGTH(NLMSG_ALIGN(sizeof(rtmsg)));
    while (offset < message.size() && message.size() - offset >= sizeof(rtattr)) {
        rtattr attribute;
        std::memcpy(&attribute, message.data() + offset, sizeof attribute);
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > message.size() - offset) break;
        if (attribute.rta_type == RTA_OIF && attribute.rta_len >= RTA_LENGTH(sizeof(std::uint32_t))) {
            std::uint32_t index;
            std::memcpy(&index, message.data() + offset + RTA_LENGTH(0), sizeof index);
            return index;
        }
        offset += RTA_ALIGN(attribute.rta_len);
    }
    return std::nullopt;
}

}  // namespace

RouteReply parseRouteReply(std::span<const std::uint8_t> datagram, std::uint32_t sequence) {
    std::size_t offset = 0;
    while (datagram.size() - offset >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, datagram.data() + offset, sizeof header);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > datagram.size() - offset) break;
        if (header.nlmsg_seq == sequence) {
            if (header.nlmsg_type == RTM_NEWROUTE)
                return {true, unicastInterface(datagram.subspan(offset, header.nlmsg_len))};
            if (header.nlmsg_type == NLMSG_ERROR) return {true, std::nullopt};
        }
        std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
        if (step > datagram.size() - offset) break;
        offset += step;
    }
    return {};
}

}  // namespace sv::netconfig
