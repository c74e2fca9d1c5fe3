#pragma once
// The diagnostics export's save panel: a modal Qt file dialog.

#include "diagnostics/FileChooser.h"

namespace sv::app {

class QtFileChooser final : public diagnostics::FileChooser {
  public:
    std::optional<std::filesystem::path> chooseSaveLocation(const diagnostics::SaveRequest& request) override;
};

}  // namespace sv::app
