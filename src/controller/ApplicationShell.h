#pragma once
// What the controller asks of the toolkit application that hosts it: the
// activation policy, opening the main window, and whether the user is busy
// with the interface (for the update reminder gate).

#include <optional>

#include "controller/AppPresentation.h"
#include "controller/MacPage.h"

namespace sv::app {

class ApplicationShell {
  public:
    virtual ~ApplicationShell() = default;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    // Opens the main window at `page`; none: its default page.
    virtual void showMainWindow(std::optional<MacPage> page) = 0;
    // True only while the application is active, no modal window runs, the
    // key window has no sheet, no text is being edited and no mouse button
    // is down.
    virtual bool interfaceAllowsInterruption() const = 0;
};

}  // namespace sv::app
