#pragma once
// A browser and a resolver driven by hand, for tests of what uses them.

#include <asio/post.hpp>
#include <map>

#include "platform/net/ServiceBrowser.h"

namespace sv::net {

class FakeServiceBrowser final : public ServiceBrowser {
  public:
    void start(OnResults onResults) override {
        started = true;
        onResults_ = std::move(onResults);
    }
    // Delivers a result list as the real browser would (synchronously here:
    // the controller re-posts to its executor itself).
    void publish(const std::vector<BrowseResult>& results) {
        if (onResults_) onResults_(results);
    }
    bool started = false;

  private:
    OnResults onResults_;
};

class FakeServiceResolver final : public ServiceResolver {
  public:
    void resolve(const ServiceEndpoint& service, asio::any_io_executor executor,
                 OnResolved onResolved) override {
        ++resolveCount;
        Result result;
        auto it = endpoints.find(service.name);
        if (it != endpoints.end())
            result.endpoint = it->second;
        else
            result.error = "not found";
        asio::post(executor, [onResolved = std::move(onResolved), result] { onResolved(result); });
    }
    std::map<std::string, Endpoint> endpoints;
    int resolveCount = 0;
};

}  // namespace sv::net
