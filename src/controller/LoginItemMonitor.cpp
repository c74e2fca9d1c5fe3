/*
 * Mirrors the login item's state into observable fields and changes it on request. The service
 * stays the authority: refresh() reads its status at creation, at each activation of the
 * application and after each change, so edits made elsewhere show up too.
 */
#include "controller/LoginItemMonitor.h"

#include "core/Text.h"

namespace sv::app {

using loginitem::LoginItemStatus;

std::shared_ptr<LoginItemMonitor> LoginItemMonitor::create(
    std::shared_ptr<loginitem::LoginItemService> service, AppActivation& activation) {
    std::shared_ptr<LoginItemMonitor> monitor(new LoginItemMonitor(std::move(service)));
    monitor->refresh();
    // The observer holds the monitor weakly, so the subscription doesn't keep it alive.
    std::weak_ptr<LoginItemMonitor> weak = monitor;
    // Activation is delivered on the main thread already.
    monitor->foregroundObserver_ = activation.observe([weak] {
        if (auto m = weak.lock()) m->refresh();
    });
    return monitor;
}

LoginItemMonitor::LoginItemMonitor(std::shared_ptr<loginitem::LoginItemService> service)
    : service_(std::move(service)) {}

std::string LoginItemMonitor::approvalHint() {
    return tr("Allow Sundervale under the desktop's settings \u2192 Autostart.");
}

void LoginItemMonitor::refresh() {
    // Without a service the item reads as notFound, so both flags become false.
    auto status = service_ ? service_->status() : LoginItemStatus::notFound;
    enabled = status == LoginItemStatus::enabled;
    requiresApproval = status == LoginItemStatus::requiresApproval;
    if (requiresApproval.get()) {
        message = approvalHint();
    } else if (enabled.get()) {
        message = std::string();
    } else if (message.get() == approvalHint()) {
        // Neither enabled nor awaiting approval: only the outdated hint is cleared, and an error
        // message from setEnabled() stays.
        message = std::string();
    }
}

void LoginItemMonitor::setEnabled(bool wanted) {
    // A call made while a change is under way, for instance from an observer of these fields, is
    // dropped.
    if (busy.get()) return;
    busy = true;
    message = std::string();
    try {
        if (!service_) throw loginitem::LoginItemError(tr("Starting at login is not available."));
        if (wanted)
            service_->registerItem();
        else
            service_->unregisterItem();
        refresh();
    } catch (const std::exception& e) {
        // Refresh first, then set the message: refresh() may write the hint or clear the text,
        // which would lose the error.
        refresh();
        message = std::string(e.what());
    }
    busy = false;
}

}  // namespace sv::app
