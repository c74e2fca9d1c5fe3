#pragma once
// The save panel, as the core sees it. The application shows a real dialog;
// tests answer from a script.

#include <filesystem>
#include <optional>
#include <string>

namespace sv::diagnostics {

struct SaveRequest {
    std::string title;
    std::string proposedName;
    std::string contentType = "text/plain";
    bool canCreateDirectories = true;
};

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // Runs modally; nullopt when the user cancels.
    virtual std::optional<std::filesystem::path> chooseSaveLocation(const SaveRequest& request) = 0;
};

}  // namespace sv::diagnostics
