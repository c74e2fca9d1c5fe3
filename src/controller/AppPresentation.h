#pragma once
// Where the application shows itself (menu bar, dock, background) and the
// activation policy each presentation asks of the application object.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace sv::app {

enum class AppPresentation { menuBar, dock, background };
inline constexpr std::array<AppPresentation, 3> allAppPresentations{
    AppPresentation::menuBar, AppPresentation::dock, AppPresentation::background};

// "menuBar", "dock", "background".
std::string_view rawValue(AppPresentation presentation);
// Exactly the three raw values; anything else gives none.
std::optional<AppPresentation> appPresentationFromRaw(std::string_view raw);
// Localized: "Tray", "Taskbar", "Background only".
std::string title(AppPresentation presentation);

// regular: a window-list (dock) application; accessory: no dock entry.
enum class ActivationPolicy { regular, accessory };
ActivationPolicy activationPolicy(AppPresentation presentation);
// Only the menu-bar presentation shows the tray icon.
inline bool showsMenuBarExtra(AppPresentation presentation) {
    return presentation == AppPresentation::menuBar;
}

}  // namespace sv::app
