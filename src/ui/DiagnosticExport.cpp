/*
 * Runs an export in two rounds through one controller call. In the first, chooseSaveLocation()
 * records the request and answers none; in the second, after the dialog's answer, it hands over
 * the chosen path. The flags asking_ and answer_ tell the rounds apart.
 */
#include "ui/DiagnosticExport.h"

namespace sv::ui {

DiagnosticExport::DiagnosticExport(std::unique_ptr<SaveDialog> dialog)
    : dialog_(std::move(dialog)), self_(std::make_shared<DiagnosticExport*>(this)) {}

DiagnosticExport::~DiagnosticExport() = default;

bool DiagnosticExport::dialogOpen() const {
    return dialog_ && dialog_->isOpen();
}

void DiagnosticExport::start(const std::shared_ptr<diagnostics::DiagnosticLogController>& log) {
    if (!log || !dialog_) return;
    if (dialog_->isOpen()) {
        dialog_->raise();
        return;
    }
    // The controller checks for entries and then asks for a location; the
    // answer "none" here ends that first round without a message.
    asking_ = true;
    asked_.reset();
    log->exportReport();
    asking_ = false;
    if (!asked_) return;
    auto request = std::move(*asked_);
    asked_.reset();
    // The dialog can outlast the log controller too, so the callback locks both before it touches
    // either.
    std::weak_ptr<DiagnosticExport*> weakSelf = self_;
    std::weak_ptr<diagnostics::DiagnosticLogController> weakLog = log;
    dialog_->open(request, [weakSelf, weakLog](std::optional<std::filesystem::path> chosen) {
        auto self = weakSelf.lock();
        auto owner = weakLog.lock();
        if (!self || !owner || !chosen || chosen->empty()) return;
        (*self)->answer_ = std::move(chosen);
        owner->exportReport();
        (*self)->answer_.reset();
    });
}

std::optional<std::filesystem::path> DiagnosticExport::chooseSaveLocation(
    const diagnostics::SaveRequest& request) {
    if (answer_) {
        // Moving from an optional leaves it engaged; the reset makes the answer good for one
        // request only.
        auto chosen = std::move(answer_);
        answer_.reset();
        return chosen;
    }
    if (asking_) asked_ = request;
    return std::nullopt;
}

}  // namespace sv::ui
