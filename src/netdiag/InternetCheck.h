#pragma once
// One user-started check of Internet access: a single small HTTPS request
// whose final status decides. Taken through this interface so the monitor
// can be tested without a network.

#include <functional>

namespace sv::netdiag {

class InternetCheck {
  public:
    virtual ~InternetCheck() = default;
    // Starts one request and calls `done` exactly once, on any thread, with
    // whether the Internet answered.
    virtual void run(std::function<void(bool reachable)> done) = 0;
};

}  // namespace sv::netdiag
