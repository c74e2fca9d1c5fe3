/*
 * Reads rtnetlink datagrams in two ways over one shared walk, forEachMessage, with a visitor that
 * says when to stop. A change check stops at the first message of a listed type; a reply search
 * stops at the first route or error message with the wanted sequence number, and takes the
 * interface index from a route's attributes. Headers are copied out with memcpy because the byte
 * buffer promises no alignment.
 */
#include "platform/netconfig/RtnetlinkMessages.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>

namespace sv::netconfig {

namespace {

// Hands each whole message of a datagram, in order, to `visit` until it
// returns true (then true) or a header is malformed (then false).
template <class Visit>
bool forEachMessage(std::span<const std::uint8_t> datagram, Visit visit) {
    std::size_t offset = 0;
    while (datagram.size() - offset >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, datagram.data() + offset, sizeof header);
        // A length of zero would leave offset where it is and loop forever.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > datagram.size() - offset) return false;
        if (visit(header, datagram.subspan(offset, header.nlmsg_len))) return true;
        std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
        // The last message may come without padding: with 18 bytes left and a length of 18, step
        // is 20, and adding it would make the unsigned subtraction in the loop condition wrap.
        if (step > datagram.size() - offset) break;
        offset += step;
    }
    return false;
}

}  // namespace

bool rtnetlinkSignalsChange(std::span<const std::uint8_t> datagram) {
    return forEachMessage(datagram, [](const nlmsghdr& header, std::span<const std::uint8_t>) {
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
                return false;
        }
    });
}

namespace {

// The interface of a route message, when it is one the kernel would send by.
std::optional<std::uint32_t> unicastInterface(std::span<const std::uint8_t> message) {
    if (message.size() < NLMSG_LENGTH(sizeof(rtmsg))) return std::nullopt;
    rtmsg route;
    std::memcpy(&route, message.data() + NLMSG_HDRLEN, sizeof route);
    if (route.rtm_type != RTN_UNICAST) return std::nullopt;
    std::size_t offset = NLMSG_LENGTH(NLMSG_ALIGN(sizeof(rtmsg)));
    // RTA_ALIGN can carry offset past the end after an unpadded last attribute, so it is compared
    // before the subtraction, which would wrap.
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
    RouteReply reply;
    forEachMessage(datagram, [&](const nlmsghdr& header, std::span<const std::uint8_t> message) {
        if (header.nlmsg_seq != sequence) return false;
        if (header.nlmsg_type == RTM_NEWROUTE) {
            // Counts as answered even when unicastInterface finds nothing, so a caller can tell
            // "no usable route" from "no reply yet".
            reply = {true, unicastInterface(message)};
            return true;
        }
        if (header.nlmsg_type == NLMSG_ERROR) {
            reply = {true, std::nullopt};
            return true;
        }
        return false;
    });
    return reply;
}

}  // namespace sv::netconfig
