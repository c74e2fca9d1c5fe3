#pragma once
// The items of the connection picker, in order: the USB choice, one per
// attached device while two or more are attached, one per Wi-Fi device found.

#include <optional>
#include <string>
#include <vector>

#include "controller/SenderController.h"

namespace sv::ui {

struct TargetItem {
    std::string title;
    app::ConnectionTarget target;
};

std::vector<TargetItem> targetItems(const app::SenderController& controller);
// The item showing the controller's target; none when no item matches it.
std::optional<std::size_t> selectedTargetItem(const std::vector<TargetItem>& items,
                                              const app::ConnectionTarget& target);
// The pairing fields under the picker: a Wi-Fi target not yet secured.
bool pickerShowsPairingFields(const app::ConnectionTarget& target, app::MacConnectionPhase phase);

}  // namespace sv::ui
