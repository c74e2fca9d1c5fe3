/*
 * Maps each presentation to its raw name, its localized title and its activation policy.
 */
#include "controller/AppPresentation.h"

#include "core/Text.h"

namespace sv::app {

std::string_view rawValue(AppPresentation presentation) {
    switch (presentation) {
        case AppPresentation::menuBar:
            return "menuBar";
        case AppPresentation::dock:
            return "dock";
        case AppPresentation::background:
            return "background";
    }
    // Reached only by a value outside the enumeration.
    return "menuBar";
}

// Searches through rawValue(), so the two directions can't disagree. A presentation absent from
// allAppPresentations would not be found. The match is exact: "Dock" gives none.
std::optional<AppPresentation> appPresentationFromRaw(std::string_view raw) {
    for (auto p : allAppPresentations)
        if (rawValue(p) == raw) return p;
    return std::nullopt;
}

std::string title(AppPresentation presentation) {
    switch (presentation) {
        case AppPresentation::menuBar:
            return tr("Tray");
        case AppPresentation::dock:
            return tr("Taskbar");
        case AppPresentation::background:
            return tr("Background only");
    }
    return {};
}

// menuBar and background share the accessory policy; showsMenuBarExtra() tells them apart.
ActivationPolicy activationPolicy(AppPresentation presentation) {
    return presentation == AppPresentation::dock ? ActivationPolicy::regular : ActivationPolicy::accessory;
}

}  // namespace sv::app
