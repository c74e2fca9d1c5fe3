#pragma once
// The kernel's notifications about links, IPv4 and IPv6 addresses, routes
// and routing rules, from a route netlink socket of the current network
// namespace. Only datagrams from the kernel itself are taken.

#include <memory>
#include <string>

#include "platform/netconfig/PathMonitor.h"

namespace sv::netconfig {

class RtnetlinkListener final : public ChangeFeed {
  public:
    // Opens and subscribes the socket; error() says why when that failed, and
    // the listener then never reports a change.
    RtnetlinkListener();
    ~RtnetlinkListener() override;

    const std::string& error() const { return error_; }

    void start(Executor& queue, std::function<void()> onChange) override;
    void stop() override;

  private:
    struct Reader;
    int fd_ = -1;  // owned until start() hands it to the reader
    std::string error_;
    std::shared_ptr<Reader> reader_;
    Executor* queue_ = nullptr;
};

}  // namespace sv::netconfig
