/*
 * Publishes the state of diagnostic logging and carries out the user's actions on it. File work is
 * handed to the log's own queue through sync(), which blocks until it is done, so the published
 * values set afterwards reflect the result. A timer that re-arms itself re-reads whether the log
 * has entries.
 */
#include "diagnostics/DiagnosticLogController.h"

#include "core/Text.h"

namespace sv::diagnostics {

DiagnosticLogController::DiagnosticLogController(DiagnosticLog& log, Executor& main, FileChooser& chooser)
    : log_(log), main_(main), chooser_(chooser) {}

std::shared_ptr<DiagnosticLogController> DiagnosticLogController::create(DiagnosticLog& log, Settings& settings,
                                                                         Executor& main, FileChooser& chooser) {
    // The constructor is private, so make_shared cannot reach it. The shared_ptr must own the
    // object before scheduleTick() calls weak_from_this(), which would otherwise give an empty
    // pointer and a tick that does nothing.
    std::shared_ptr<DiagnosticLogController> c(new DiagnosticLogController(log, main, chooser));
    c->message.set("");
    bool on = settings.boolForKey(DiagnosticLog::switchKey);
    c->enabled.set(on);
    if (!on) log.sync([&log] { log.clear(); });
    c->refresh();
    c->scheduleTick();
    return c;
}

DiagnosticLogController::~DiagnosticLogController() { timer_.cancel(); }

void DiagnosticLogController::scheduleTick() {
    // A strong pointer here would let the pending timer keep the controller alive for good, as
    // each tick arms the next.
    std::weak_ptr<DiagnosticLogController> weak = weak_from_this();
    timer_ = main_.after(refreshInterval, [weak] {
        if (auto self = weak.lock()) {
            self->refresh();
            self->scheduleTick();
        }
    });
}

void DiagnosticLogController::refresh() {
    bool has = false;
    log_.sync([&] { has = log_.hasEntries(); });
    hasData.set(has);
}

void DiagnosticLogController::setEnabled(bool on) {
    log_.setEnabled(on);
    if (on) {
        // Must follow the switch, since log() drops lines while logging is off.
        log_.log("diagnostic logging enabled by user");
        enabled.set(true);
        message.set(tr("Local diagnostic logging enabled."));
    } else {
        enabled.set(false);
        message.set(tr("Logging disabled and the local diagnostic log cleared."));
    }
    refresh();
}

void DiagnosticLogController::clear() {
    log_.sync([this] { log_.clear(); });
    message.set(tr("Local diagnostic log cleared."));
    refresh();
}

void DiagnosticLogController::exportReport() {
    bool has = false;
    log_.sync([&] { has = log_.hasEntries(); });
    if (!has) {
        message.set(tr("No diagnostic entries are available to export."));
        refresh();
        return;
    }
    SaveRequest request{tr("Export Sundervale Diagnostics"), "Sundervale-Diagnostics.txt", "text/plain", true};
    auto destination = chooser_.chooseSaveLocation(request);
    // Cancelling leaves the previous message in place.
    if (!destination || destination->empty()) return;
    std::error_code ec;
    log_.sync([&] { ec = log_.writeReport(*destination); });
    if (!ec) {
        message.set(tr("Sanitized report saved. Nothing was uploaded."));
    } else {
        message.set(formatText(tr("Export failed: %@"), ec.message()));
    }
    refresh();
}

}  // namespace sv::diagnostics
