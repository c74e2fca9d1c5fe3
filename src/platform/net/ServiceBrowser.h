#pragma once
// Devices that advertise our service on the local network: browsing for a
// service type, and resolving one service to an address and port at the moment
// it is dialled (a device's address or port may change between two dials).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/Connection.h"

namespace sv::net {

// One advertised service instance. The name is outside text: show it as
// plain text, never use it as a format or markup.
struct ServiceEndpoint {
    std::string name;
    std::string type;    // "_sundervale._tcp"
    std::string domain;  // "local"
    bool operator==(const ServiceEndpoint&) const = default;
};

// One browse result: a service, merged across the interfaces and address
// families it was seen on.
struct BrowseResult {
    ServiceEndpoint service;
    // Names of the interfaces it was seen on, in first-seen order.
    std::vector<std::string> interfaces;
    bool operator==(const BrowseResult&) const = default;
};

class ServiceBrowser {
  public:
    // The whole current result list, in first-seen order, on the executor the
    // browser was made with.
    using OnResults = std::function<void(const std::vector<BrowseResult>&)>;
    virtual ~ServiceBrowser() = default;
    // Starts browsing; results are delivered until the browser is destroyed.
    virtual void start(OnResults onResults) = 0;
};

class ServiceResolver {
  public:
    // An address and port, or an error text (already localized) when the
    // service cannot be resolved now. Delivered on `executor`.
    struct Result {
        std::optional<Endpoint> endpoint;
        std::string error;
    };
    using OnResolved = std::function<void(Result)>;
    virtual ~ServiceResolver() = default;
    virtual void resolve(const ServiceEndpoint& service, asio::any_io_executor executor,
                         OnResolved onResolved) = 0;
};

}  // namespace sv::net
