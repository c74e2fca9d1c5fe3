#include "controller/ConnectionTarget.h"

#include "core/Text.h"

namespace sv::app {

std::optional<std::string> ConnectionTarget::wifiTitle() const {
    auto* wifi = asWiFi();
    if (!wifi) return std::nullopt;
    // The service name is an argument, never the format.
    return formatText(tr("%@ (Wi-Fi)"), wifi->result.service.name);
}

}  // namespace sv::app
