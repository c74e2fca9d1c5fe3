#pragma once
// The display list and its reconfiguration reports over RandR 1.5 monitors.
// A watcher thread with its own X connection follows RandR events and the
// root window's ConfigureNotify (creating or deleting a monitor sends only
// that), re-reads the monitors after each burst and reports the differences.

#include "diagnostics/DiagnosticLog.h"
#include "platform/display/DisplayService.h"
#include "platform/display/ObserverList.h"
#include "platform/display/XcbSupport.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace sv::display {

class XcbDisplayService final : public DisplayService {
public:
    // `displayName` empty: $DISPLAY.
    explicit XcbDisplayService(diagnostics::LogSink& log, std::string displayName = {});
    ~XcbDisplayService() override;
    XcbDisplayService(const XcbDisplayService&) = delete;
    XcbDisplayService& operator=(const XcbDisplayService&) = delete;

    bool isConnected() const override { return connected_; }
    std::vector<DisplayInfo> displays() override;
    // From the list the watcher keeps; a display missing there is read afresh
    // (it may be newer than the last report), once per report.
    std::optional<DisplayInfo> cachedDisplay(DisplayId id) override;
    Subscription addObserver(Observer observer) override { return observers_.add(std::move(observer)); }

    // Reads the monitors through `c`; `names` caches atom names (atoms never change).
    static std::vector<DisplayInfo> readDisplays(xcb_connection_t* c, xcb_window_t root,
                                                 std::map<xcb_atom_t, std::string>& names);

private:
    void watch();
    void refreshAndReport();

    diagnostics::LogSink& log_;
    std::atomic<bool> connected_{false};
    std::mutex queryMutex_;
    xcb::Connection query_;
    std::map<xcb_atom_t, std::string> queryNames_;

    xcb::Connection events_;
    std::map<xcb_atom_t, std::string> eventNames_;
    std::vector<DisplayInfo> known_;  // watcher thread only
    // A copy of known_ for cachedDisplay(), and the displays found missing
    // since the last report.
    std::mutex cacheMutex_;
    std::vector<DisplayInfo> cache_;
    std::set<DisplayId> absent_;
    int randrEventBase_ = 0;
    int wakeFd_ = -1;
    ObserverList<DisplayId, std::uint32_t> observers_;
    std::thread watcher_;
};

}  // namespace sv::display
