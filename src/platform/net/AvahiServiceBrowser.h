#pragma once
// Browsing and resolving over the Avahi daemon (its client library on its own
// threaded poll). The client is made so that a daemon that starts late or
// restarts is picked up again; while the daemon is gone the results are empty.

#include <asio/any_io_executor.hpp>
#include <memory>
#include <string>

#include "core/Time.h"
#include "platform/net/ServiceBrowser.h"

namespace sv::net {

// One connection to the daemon, shared by browsers and resolvers.
class AvahiConnection {
  public:
    // Never fails: without a daemon the connection waits for one.
    static std::shared_ptr<AvahiConnection> create();
    ~AvahiConnection();
    AvahiConnection(const AvahiConnection&) = delete;
    AvahiConnection& operator=(const AvahiConnection&) = delete;

    struct Impl;
    Impl& impl() { return *impl_; }

  private:
    AvahiConnection();
    std::unique_ptr<Impl> impl_;
};

class AvahiServiceBrowser final : public ServiceBrowser {
  public:
    // Browses `type` in the default domain; results are delivered on `executor`.
    AvahiServiceBrowser(std::shared_ptr<AvahiConnection> connection, std::string type,
                        asio::any_io_executor executor);
    ~AvahiServiceBrowser() override;
    void start(OnResults onResults) override;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

class AvahiServiceResolver final : public ServiceResolver {
  public:
    static constexpr Duration resolveTimeout = std::chrono::seconds(5);
    explicit AvahiServiceResolver(std::shared_ptr<AvahiConnection> connection);
    void resolve(const ServiceEndpoint& service, asio::any_io_executor executor,
                 OnResolved onResolved) override;

  private:
    std::shared_ptr<AvahiConnection> connection_;
};

}  // namespace sv::net
