#pragma once
// The diagnostic report's export without a nested event loop: the save dialog
// is opened asynchronously by this long-lived object (made once with the
// application, never by a page), and the report is written from here when the
// dialog answers, whatever happened to the page that asked meanwhile. It is
// the file chooser the diagnostic-log controller is made with: it answers a
// save request only with the location the dialog gave.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "diagnostics/DiagnosticLogController.h"
#include "diagnostics/FileChooser.h"

namespace sv::ui {

// A save dialog that does not block: open() returns at once and `done` runs
// later with the chosen file, or none when the user cancels.
class SaveDialog {
  public:
    using Done = std::function<void(std::optional<std::filesystem::path>)>;
    virtual ~SaveDialog() = default;
    virtual void open(const diagnostics::SaveRequest& request, Done done) = 0;
    virtual bool isOpen() const = 0;
    // Brings an open dialog to the front.
    virtual void raise() = 0;
};

class DiagnosticExport final : public diagnostics::FileChooser {
  public:
    explicit DiagnosticExport(std::unique_ptr<SaveDialog> dialog);
    ~DiagnosticExport() override;
    DiagnosticExport(const DiagnosticExport&) = delete;
    DiagnosticExport& operator=(const DiagnosticExport&) = delete;

    // Asks `log` for its save request and opens the dialog with it; when the
    // log has nothing to export, the controller says so and no dialog opens.
    // While a dialog is open, another call only brings it to the front.
    void start(const std::shared_ptr<diagnostics::DiagnosticLogController>& log);
    bool dialogOpen() const;

    std::optional<std::filesystem::path> chooseSaveLocation(const diagnostics::SaveRequest& request) override;

  private:
    std::unique_ptr<SaveDialog> dialog_;
    // Set only while the controller writes the dialog's answer.
    std::optional<std::filesystem::path> answer_;
    // Set only while the request is being asked for.
    bool asking_ = false;
    std::optional<diagnostics::SaveRequest> asked_;
    // Answers that arrive after this object went away are dropped.
    std::shared_ptr<DiagnosticExport*> self_;
};

}  // namespace sv::ui
