/*
 * Drives the X11 display service and the virtual display backend against an Xvfb server and checks
 * that the two agree. The fixture gives each test its own service and backend; the backend changes
 * the server, and the tests then read the result back through the service, which learns of it only
 * from the server. Where reports matter, an observer has to be listening before the change is
 * made. Xvfb has a single output, so virtual displays here are monitors without an output. Screen
 * growth and the case with no server build their own objects, outside the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "platform/display/EdidSample.h"
#include "platform/display/RecordingDisplayObserver.h"
#include "platform/display/XcbDisplayService.h"
#include "platform/display/XcbSupport.h"
#include "platform/display/XcbVirtualDisplayBackend.h"
#include "support/log/RecordingLog.h"
#include "xvfb/XvfbServer.h"

namespace sv::display {
namespace {

using namespace DisplayChange;

using testing::NullLog;

// Only the size in points varies between tests. The 147 millimetres, both 0x53.. codes and the 60
// Hz come back in the assertions, so a change here has to be made there too.
VirtualMonitorSpec spec(int pw, int ph) {
    return {"SvTest", pw, ph, 147, 68, 0x5356, 0x5355, 1, 60.0};
}

std::size_t virtualCount(DisplayService& s) {
    auto list = s.displays();
    return std::size_t(std::count_if(list.begin(), list.end(), [](auto& d) { return d.isVirtual; }));
}

class XcbDisplayTest : public ::testing::Test {
  protected:
    // A failed assertion here keeps the test body from running, so the tests may use both pointers
    // unchecked.
    void SetUp() override {
        SV_REQUIRE_X();
        service = std::make_unique<XcbDisplayService>(log);
        backend = std::make_unique<XcbVirtualDisplayBackend>(log);
        ASSERT_TRUE(service->isConnected());
    }
    // Declared first and so destroyed last, because the service and the backend are both built
    // with it.
    NullLog log;
    std::unique_ptr<XcbDisplayService> service;
    std::unique_ptr<XcbVirtualDisplayBackend> backend;
};

TEST_F(XcbDisplayTest, ListsThePhysicalMonitorAsTheOnlineMainDisplay) {
    auto list = service->displays();
    auto it = std::find_if(list.begin(), list.end(), [](auto& d) { return d.name == "screen"; });
    ASSERT_NE(it, list.end());
    EXPECT_NE(it->id, 0u);
    EXPECT_EQ(it->pixelBounds, (PixelRect{0, 0, 1920, 1080}));
    EXPECT_EQ(it->pointsWide(), 1920);
    EXPECT_TRUE(it->online);
    EXPECT_TRUE(it->pointerReachable);
    EXPECT_FALSE(it->isVirtual);
    EXPECT_EQ(service->mainDisplay(), it->id);
    EXPECT_EQ(it->vendorNumber, 0u);  // Xvfb's output has no EDID
    ASSERT_TRUE(it->currentMode);
    EXPECT_EQ(it->currentMode->pixelWidth, 1920);
    // The current mode must equal one of the listed modes, not merely resemble it, since callers
    // pick modes from that list.
    EXPECT_NE(std::find(it->modes.begin(), it->modes.end(), *it->currentMode), it->modes.end());
}

// Sets an EDID property on the server's one output and removes it again.
class OutputEdid {
  public:
    // Each early return leaves set_ false, so the destructor then has nothing to undo and the test
    // sees the failure through set().
    explicit OutputEdid(const std::vector<std::uint8_t>& bytes) : x_(xcb::connectWithRandr("")) {
        if (!x_) return;
        auto* c = x_.get();
        xcb::Reply<xcb_randr_get_screen_resources_current_reply_t> res(
            xcb_randr_get_screen_resources_current_reply(
                c, xcb_randr_get_screen_resources_current(c, x_.root), nullptr));
        // With more than one output it would be unclear which one the service reads, so the
        // property is set only when there is exactly one.
        if (!res || xcb_randr_get_screen_resources_current_outputs_length(res.get()) != 1) return;
        output_ = xcb_randr_get_screen_resources_current_outputs(res.get())[0];
        atom_ = xcb::internAtom(c, "EDID", false);
        // The checked form waits for the server's verdict, so the property is in place before the
        // constructor returns and the service's own connection can see it.
        set_ = xcb::checkedError(c, xcb_randr_change_output_property_checked(
                                        c, output_, atom_, XCB_ATOM_INTEGER, 8, XCB_PROP_MODE_REPLACE,
                                        std::uint32_t(bytes.size()), bytes.data())) == 0;
    }
    ~OutputEdid() {
        if (set_)
            xcb::checkedError(x_.get(), xcb_randr_delete_output_property_checked(x_.get(), output_, atom_));
    }
    bool set() const { return set_; }

  private:
    xcb::Connection x_;
    xcb_randr_output_t output_ = 0;
    xcb_atom_t atom_ = 0;
    bool set_ = false;
};

// Each property lives in a scope of its own, so the whole block is gone from the output before the
// shortened one is set.
TEST_F(XcbDisplayTest, TheOutputsEdidGivesItsCodesOnlyWhenItIsAWholeBaseBlock) {
    auto edid = testing::edidBaseBlock();
    // Lists the displays anew at each call, so the result reflects the property set at that
    // moment.
    auto screen = [&] {
        auto list = service->displays();
        auto it = std::find_if(list.begin(), list.end(), [](auto& d) { return d.name == "screen"; });
        return it == list.end() ? DisplayInfo{} : *it;
    };
    {
        OutputEdid set(edid);
        ASSERT_TRUE(set.set());
        auto info = screen();
        EXPECT_EQ(info.vendorNumber, 0x10ACu);
        EXPECT_EQ(info.modelNumber, 0xA0C4u);
        EXPECT_EQ(info.serialNumber, 0x4C313233u);
    }
    // One byte less than a base block, 127 instead of 128: the codes are still in it, yet none may
    // be taken from it.
    edid.pop_back();
    {
        OutputEdid set(edid);
        ASSERT_TRUE(set.set());
        EXPECT_EQ(screen().vendorNumber, 0u);
    }
}

TEST_F(XcbDisplayTest, VirtualMonitorIsListedSwitchedToDoubleDensityAndRemovedWithReports) {
    // Has to exist before create(), or the added report could pass unseen and the wait below would
    // run out.
    testing::RecordingDisplayObserver observer(*service);
    auto made = backend->create(spec(600, 400));
    ASSERT_TRUE(made.monitor) << made.error;
    // Xvfb has no output to spare: a monitor alone, which the pointer cannot enter.
    EXPECT_FALSE(made.monitor->takesPointerInput());
    DisplayId id = made.monitor->displayID();
    ASSERT_TRUE(observer.waitFor(id, added));

    auto info = service->display(id);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isVirtual);
    EXPECT_TRUE(info->online);
    EXPECT_FALSE(info->pointerReachable);
    // Placed directly right of the 1920 pixel wide physical monitor, with the top edges level.
    EXPECT_EQ(info->pixelBounds, (PixelRect{1920, 0, 600, 400}));
    EXPECT_EQ(info->scale, 1);
    EXPECT_EQ(info->vendorNumber, 0x5356u);
    EXPECT_EQ(info->modelNumber, 0x5355u);
    EXPECT_EQ(info->widthMillimeters, 147);
    // The first mode has one pixel per point, the second two: 600x400 points shown with 1200x800
    // pixels.
    ASSERT_EQ(info->modes.size(), 2u);
    EXPECT_EQ(info->modes[1], (DisplayMode{600, 400, 1200, 800, 60.0}));
    EXPECT_EQ(info->modes, made.monitor->modes());

    ASSERT_EQ(made.monitor->applyMode(info->modes[1]), 0);
    ASSERT_TRUE(observer.waitFor(id, setMode));
    info = service->display(id);
    ASSERT_TRUE(info);
    // The origin stays and only the size doubles. 1200 pixels over 600 points is the scale of 2
    // checked next.
    EXPECT_EQ(info->pixelBounds, (PixelRect{1920, 0, 1200, 800}));
    EXPECT_EQ(info->scale, 2);
    EXPECT_EQ(info->pointsWide(), 600);
    EXPECT_EQ(info->currentMode, info->modes[1]);
    EXPECT_EQ(made.monitor->currentMode(), info->modes[1]);
    // The switch is one change for everyone else, never a removal.
    for (auto& r : observer.reports()) EXPECT_FALSE(r.flags & removed) << r.flags;

    // 601 points is in neither mode, so the switch is refused with a nonzero result.
    EXPECT_NE(made.monitor->applyMode({601, 400, 601, 400, 60.0}), 0);
    // Letting go of the handle is what removes the monitor from the server.
    made.monitor.reset();
    ASSERT_TRUE(observer.waitFor(id, removed));
    EXPECT_FALSE(service->display(id));
    EXPECT_EQ(virtualCount(*service), 0u);
}

TEST_F(XcbDisplayTest, MonitorThatDoesNotFitFailsAndLeavesNothingBehind) {
    auto before = service->displays();
    // Twice 1600 points is more than the 3072 rows the server can have.
    auto made = backend->create(spec(2000, 1600));
    EXPECT_FALSE(made.monitor);
    EXPECT_NE(made.error.find("does not fit"), std::string::npos) << made.error;
    // Compares the complete lists, so a moved or altered display would show up as well as an extra
    // one.
    EXPECT_EQ(service->displays(), before);
    EXPECT_FALSE(backend->create(spec(0, 400)).monitor);
    EXPECT_FALSE(backend->create(spec(20000, 400)).monitor);
    EXPECT_EQ(service->displays(), before);
}

TEST_F(XcbDisplayTest, SecondMonitorLeavesRoomForTheFirstOnesDoubleDensityAndIdsAreNeverReused) {
    auto first = backend->create(spec(400, 300));
    auto second = backend->create(spec(400, 300));
    ASSERT_TRUE(first.monitor && second.monitor);
    EXPECT_NE(first.monitor->displayID(), second.monitor->displayID());
    auto info = service->display(second.monitor->displayID());
    ASSERT_TRUE(info);
    // The first monitor shows 400 pixels but keeps 800 free for its second mode, so the second
    // starts at 2720, not 2320.
    EXPECT_EQ(info->pixelBounds.x, 1920 + 800);
    DisplayId old = first.monitor->displayID();
    first.monitor.reset();
    // Made once the first is gone, when its identifier would be free to hand out again.
    auto third = backend->create(spec(400, 300));
    ASSERT_TRUE(third.monitor);
    EXPECT_NE(third.monitor->displayID(), old);
    EXPECT_NE(third.monitor->name(), second.monitor->name());
}

TEST_F(XcbDisplayTest, BackendDeletesItsMonitorsWhenItGoesAndLateHandlesStillWork) {
    auto kept = backend->create(spec(300, 200));
    auto dropped = backend->create(spec(300, 200));
    ASSERT_TRUE(kept.monitor && dropped.monitor);
    EXPECT_EQ(virtualCount(*service), 2u);
    backend.reset();  // deletes both, although one handle lives on
    EXPECT_EQ(virtualCount(*service), 0u);
    // The handle is still usable, but its monitor is gone, so the switch must report an error.
    EXPECT_NE(kept.monitor->applyMode(kept.monitor->modes()[1]), 0);
    kept.monitor.reset();
    dropped.monitor.reset();
    EXPECT_EQ(virtualCount(*service), 0u);
}

// Opens a connection for each call, so the size comes from the server and not from anything the
// backend remembers.
std::pair<int, int> screenSize(const std::string& display) {
    auto x = xcb::connectWithRandr(display);
    xcb::Reply<xcb_get_geometry_reply_t> g(
        xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), x.root), nullptr));
    return {g->width, g->height};
}

TEST(XcbVirtualDisplayGrowth, GrowsTheScreenForAMonitorAndGivesTheRoomBack) {
    SV_REQUIRE_X();
    // A server of its own, whose screen is made smaller than it can be.
    testing::XvfbServer server({4096, 2048, 1920, 1080});
    ASSERT_TRUE(server.running() && server.error().empty()) << server.error();
    ASSERT_EQ(server.runClient({"xrandr", "--fb", "2400x1200"}), 0);
    NullLog log;
    XcbVirtualDisplayBackend backend(log, server.display());
    XcbDisplayService service(log, server.display());
    ASSERT_EQ(screenSize(server.display()), (std::pair{2400, 1200}));

    auto made = backend.create(spec(800, 600));
    ASSERT_TRUE(made.monitor) << made.error;
    // Room is taken for double density at once: 1920 + 2 * 800 = 3520 wide. Twice 600 rows is
    // 1200, which the screen already has.
    EXPECT_EQ(screenSize(server.display()), (std::pair{1920 + 1600, 1200}));
    ASSERT_EQ(made.monitor->applyMode(made.monitor->modes()[1]), 0);
    auto info = service.display(made.monitor->displayID());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->pixelBounds, (PixelRect{1920, 0, 1600, 1200}));

    // Past what the server allows: refused, and the screen stays as it is.
    auto tooWide = backend.create(spec(1000, 300));
    // It would start at 3520 and need 2000 more at double density, 5520 in all, against a limit of
    // 4096.
    EXPECT_FALSE(tooWide.monitor);
    EXPECT_EQ(screenSize(server.display()), (std::pair{1920 + 1600, 1200}));

    made.monitor.reset();
    // Back to the size found before the first monitor, not shrunk to the 1920x1080 of the physical
    // one.
    EXPECT_EQ(screenSize(server.display()), (std::pair{2400, 1200}));
    EXPECT_EQ(virtualCount(service), 0u);
}

TEST(XcbDisplayServiceOffline, WithoutAServerIsDisconnectedAndEmpty) {
    NullLog log;
    XcbDisplayService service(log, ":999999");
    EXPECT_FALSE(service.isConnected());
    EXPECT_TRUE(service.displays().empty());
    XcbVirtualDisplayBackend backend(log, ":999999");
    // Without a connection the backend can still be built and asked; create() then returns no
    // monitor.
    EXPECT_FALSE(backend.isAvailable());
    EXPECT_FALSE(backend.create(spec(100, 100)).monitor);
}

}  // namespace
}  // namespace sv::display
