#pragma once
// Follows whether the application starts at login, and registers or
// unregisters it on request. Main thread only; refreshed at creation and
// whenever the application becomes active.

#include <memory>
#include <string>

#include "controller/AppActivation.h"
#include "core/Observable.h"
#include "platform/loginitem/LoginItemService.h"

namespace sv::app {

class LoginItemMonitor : public std::enable_shared_from_this<LoginItemMonitor> {
  public:
    static std::shared_ptr<LoginItemMonitor> create(std::shared_ptr<loginitem::LoginItemService> service,
                                                    AppActivation& activation);
    LoginItemMonitor(const LoginItemMonitor&) = delete;
    LoginItemMonitor& operator=(const LoginItemMonitor&) = delete;

    // The localized hint shown while the item waits for the user's approval.
    static std::string approvalHint();

    Published<bool> enabled{false};
    // Never true with XDG autostart, which needs no approval; kept for the views.
    Published<bool> requiresApproval{false};
    Published<bool> busy{false};
    Published<std::string> message;

    void refresh();
    // Registers (true) or unregisters (false); does nothing while busy.
    void setEnabled(bool enabled);

  private:
    explicit LoginItemMonitor(std::shared_ptr<loginitem::LoginItemService> service);

    std::shared_ptr<loginitem::LoginItemService> service_;
    Subscription foregroundObserver_;
};

}  // namespace sv::app
