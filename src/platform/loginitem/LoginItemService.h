#pragma once
// Whether the application starts when the user logs in, and the means to
// register or unregister it.

#include <stdexcept>
#include <string>

namespace sv::loginitem {

enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

// A failed registration; what() is the localized description shown to the user.
class LoginItemError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class LoginItemService {
  public:
    virtual ~LoginItemService() = default;
    virtual LoginItemStatus status() = 0;
    // Both throw LoginItemError.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
};

}  // namespace sv::loginitem
