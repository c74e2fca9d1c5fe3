// Virtual displays on a real Xorg server with the dummy driver, which has
// spare outputs: a spare output and its CRTC show the display, release gives
// everything back, and what a killed run left behind is removed at the next
// start while a running copy's displays are kept.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "platform/display/RecordingDisplayObserver.h"
#include "platform/display/SpareOutput.h"
#include "platform/display/XcbDisplayService.h"
#include "platform/display/XcbVirtualDisplayBackend.h"
#include "support/log/RecordingLog.h"
#include "xvfb/XorgDummyServer.h"

// POSIX leaves this declaration to the program. Holder passes it on so that the child gets the
// same environment as the tests.
extern char** environ;

namespace sv::display {
namespace {

using testing::RecordingLog;
using namespace DisplayChange;

// Only the size in points varies. The vendor code is compared again in the first test below.
VirtualMonitorSpec spec(int pw, int ph) {
    return {"SvTest", pw, ph, 147, 68, 0x5356, 0x5355, 1, 60.0};
}

// What the server holds, read by a client of its own.
class RandrView {
  public:
    // Uses a connection separate from those of the service and the backend, so it sees only what
    // has really reached the server.
    explicit RandrView(const std::string& display) : x_(xcb::connectWithRandr(display)) {}
    bool connected() const { return bool(x_); }

    std::vector<std::string> monitorNames() {
        std::vector<std::string> names;
        xcb::Reply<xcb_randr_get_monitors_reply_t> m(
            xcb_randr_get_monitors_reply(c(), xcb_randr_get_monitors(c(), x_.root, 0), nullptr));
        for (auto it = xcb_randr_get_monitors_monitors_iterator(m.get()); m && it.rem;
             xcb_randr_monitor_info_next(&it))
            names.push_back(xcb::atomName(c(), it.data->name).value_or("?"));
        return names;
    }
    // The outputs a CRTC drives, with the area it shows.
    std::map<std::string, PixelRect> litOutputs() {
        // An output counts as lit only if it has a CRTC and that CRTC has a mode; a connected
        // output that shows nothing is left out.
        std::map<std::string, PixelRect> lit;
        auto res = resources();
        auto* outputs = xcb_randr_get_screen_resources_current_outputs(res.get());
        for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(res.get()); ++i) {
            xcb::Reply<xcb_randr_get_output_info_reply_t> info(
                xcb_randr_get_output_info_reply(c(), xcb_randr_get_output_info(c(), outputs[i], 0), nullptr));
            if (!info || !info->crtc) continue;
            xcb::Reply<xcb_randr_get_crtc_info_reply_t> crtc(
                xcb_randr_get_crtc_info_reply(c(), xcb_randr_get_crtc_info(c(), info->crtc, 0), nullptr));
            if (!crtc || !crtc->mode) continue;
            // Names in RandR replies carry a length and no terminating zero, so the string has to
            // be built from both.
            std::string name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                             xcb_randr_get_output_info_name_length(info.get()));
            lit[name] = {crtc->x, crtc->y, crtc->width, crtc->height};
        }
        return lit;
    }
    // Asks the server to probe its outputs afresh, as xrandr -q and the
    // desktops' display settings do.
    void probeOutputs() {
        // Unlike the request behind resources(), this one makes the server probe. The reply is
        // thrown away, but waiting for it means the probe is over when the method returns.
        xcb::Reply<xcb_randr_get_screen_resources_reply_t>(
            xcb_randr_get_screen_resources_reply(c(), xcb_randr_get_screen_resources(c(), x_.root), nullptr));
    }
    // Outputs are known to the server by number, so the name is looked up by asking for each
    // output's details in turn. A name that no output has gives nullopt.
    std::optional<xcb_randr_output_t> output(const std::string& name) {
        auto res = resources();
        auto* outputs = xcb_randr_get_screen_resources_current_outputs(res.get());
        for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(res.get()); ++i)
            if (outputInfo(outputs[i]).first == name) return outputs[i];
        return std::nullopt;
    }
    // Whether the output reads connected, as last probed.
    bool readsConnected(const std::string& name) {
        // Asking for an output's details does not probe it, so the answer stays that of the last
        // probeOutputs(). An unknown name gives false.
        auto id = output(name);
        return id && outputInfo(*id).second == XCB_RANDR_CONNECTION_CONNECTED;
    }
    // The count is in units of the format, not in bytes: 128 with format 8 is 128 bytes, with
    // format 32 it would be 512. The output must exist.
    void setOutputProperty(const std::string& output, const std::string& property, std::uint8_t format,
                           xcb_atom_t type, const void* data, std::uint32_t count) {
        xcb_randr_change_output_property(c(), *this->output(output), xcb::internAtom(c(), property, false),
                                         type, format, XCB_PROP_MODE_REPLACE, count, data);
        // The backend reads over another connection, so the change has to be carried out by the
        // server before this returns.
        sync();
    }
    void deleteOutputProperty(const std::string& output, const std::string& property) {
        xcb_randr_delete_output_property(c(), *this->output(output), xcb::internAtom(c(), property, false));
        sync();
    }
    // Sorted, so that lists taken before and after a test compare equal whatever order the server
    // gives the modes in.
    std::vector<std::string> modeNames() {
        std::vector<std::string> names;
        auto res = resources();
        auto* modes = xcb_randr_get_screen_resources_current_modes(res.get());
        auto* text = reinterpret_cast<const char*>(xcb_randr_get_screen_resources_current_names(res.get()));
        // The reply holds all names in one run without separators, so each starts where the
        // lengths before it end: with lengths 9 and 8, the second starts at 9 and a third at 17.
        for (int i = 0, at = 0; i < xcb_randr_get_screen_resources_current_modes_length(res.get()); ++i) {
            names.emplace_back(text + at, modes[i].name_len);
            at += modes[i].name_len;
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::pair<int, int> screenSize() {
        xcb::Reply<xcb_get_geometry_reply_t> g(
            xcb_get_geometry_reply(c(), xcb_get_geometry(c(), x_.root), nullptr));
        return {g->width, g->height};
    }
    // Returns nullopt when the property is absent, which the tests use to tell that a display's
    // record is gone.
    std::optional<std::vector<std::uint32_t>> rootWords(const std::string& property) {
        // Looks the atom up without creating it; a name the server has never seen cannot be a
        // property on the root window.
        auto atom = xcb::internAtom(c(), property, true);
        if (!atom) return std::nullopt;
        // Lengths in this request count four-byte units, so at most 64 words are read.
        xcb::Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
            c(), xcb_get_property(c(), 0, x_.root, atom, XCB_ATOM_ANY, 0, 64), nullptr));
        if (!r || r->type == XCB_ATOM_NONE) return std::nullopt;
        auto* words = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
        // The value's length is given in bytes here, hence the division by four.
        return std::vector<std::uint32_t>(words, words + xcb_get_property_value_length(r.get()) / 4);
    }
    // Replaces the whole property, so the caller passes the complete record and not just the
    // changed word.
    void setRootWords(const std::string& property, const std::vector<std::uint32_t>& words) {
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, x_.root, xcb::internAtom(c(), property, false),
                            XCB_ATOM_CARDINAL, 32, std::uint32_t(words.size()), words.data());
        sync();
    }

    void deleteRoot(const std::string& property) {
        xcb_delete_property(c(), x_.root, xcb::internAtom(c(), property, false));
        sync();
    }

  private:
    xcb_connection_t* c() { return x_.get(); }
    // The server handles one client's requests in order, so once this small question is answered,
    // the requests sent before it have been carried out. Without it they might still sit in the
    // client's buffer.
    void sync() {
        xcb::Reply<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus_reply(c(), xcb_get_input_focus(c()), nullptr));
    }
    std::pair<std::string, std::uint8_t> outputInfo(xcb_randr_output_t output) {
        xcb::Reply<xcb_randr_get_output_info_reply_t> info(
            xcb_randr_get_output_info_reply(c(), xcb_randr_get_output_info(c(), output, 0), nullptr));
        if (!info) return {};
        return {std::string(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                            xcb_randr_get_output_info_name_length(info.get())),
                info->connection};
    }
    // Asks for what the server already knows, without a probe. A probe here would alter the
    // connection states that the tests set up and then look at.
    xcb::Reply<xcb_randr_get_screen_resources_current_reply_t> resources() {
        return xcb::Reply<xcb_randr_get_screen_resources_current_reply_t>(
            xcb_randr_get_screen_resources_current_reply(
                c(), xcb_randr_get_screen_resources_current(c(), x_.root), nullptr));
    }
    xcb::Connection x_;
};

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

class XorgVirtualDisplayTest : public ::testing::Test {
  protected:
    // Checks the starting state exactly, so that displays left over on the server stop a test here
    // instead of upsetting its counts later.
    void SetUp() override {
        SV_REQUIRE_XORG_DUMMY(server);
        view.emplace(server->display());
        ASSERT_TRUE(view->connected());
        ASSERT_EQ(view->screenSize(), (std::pair{1920, 1080}));
        ASSERT_EQ(view->litOutputs(), (std::map<std::string, PixelRect>{{"DUMMY0", {0, 0, 1920, 1080}}}));
        // The reference for proving that a release took its modes away again.
        modesBefore = view->modeNames();
    }
    // Filled in by the macro in SetUp; the fixture does not delete it.
    testing::XorgDummyServer* server = nullptr;
    // Optional because it needs the server's display name, which is known only once SetUp has run.
    std::optional<RandrView> view;
    std::vector<std::string> modesBefore;
    RecordingLog log;
};

TEST_F(XorgVirtualDisplayTest, ASpareOutputShowsTheDisplayAndReleaseLeavesNoModeOutputOrMonitor) {
    XcbDisplayService service(log, server->display());
    XcbVirtualDisplayBackend backend(log, server->display());
    testing::RecordingDisplayObserver observer(service);
    auto made = backend.create(spec(600, 400));
    ASSERT_TRUE(made.monitor) << made.error;
    EXPECT_TRUE(made.monitor->takesPointerInput());
    DisplayId id = made.monitor->displayID();
    std::string name = made.monitor->name();

    // One more output lit, right of the physical one, in the display's mode.
    auto lit = view->litOutputs();
    // Must stop the test when it fails: with exactly two outputs lit, the search below is certain
    // to find one that is not DUMMY0.
    ASSERT_EQ(lit.size(), 2u);
    auto shown = std::find_if(lit.begin(), lit.end(), [](auto& o) { return o.first != "DUMMY0"; });
    EXPECT_EQ(shown->first.rfind("DUMMY", 0), 0u);
    EXPECT_EQ(shown->second, (PixelRect{1920, 0, 600, 400}));
    // The uniquely named monitor stands for the output: no monitor of its own.
    auto monitors = view->monitorNames();
    EXPECT_TRUE(contains(monitors, name));
    EXPECT_FALSE(contains(monitors, shown->first));

    ASSERT_TRUE(observer.waitFor(id, added));
    auto info = service.display(id);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isVirtual);
    EXPECT_TRUE(info->online);
    EXPECT_TRUE(info->pointerReachable);
    EXPECT_FALSE(info->main);
    EXPECT_EQ(info->pixelBounds, (PixelRect{1920, 0, 600, 400}));
    EXPECT_EQ(info->vendorNumber, 0x5356u);
    EXPECT_EQ(info->modes, made.monitor->modes());
    // The physical display stays the main one although a second display has joined.
    EXPECT_NE(service.mainDisplay(), id);

    // Double density: the output shows twice the pixels, the points stay.
    ASSERT_EQ(made.monitor->applyMode(made.monitor->modes()[1]), 0);
    ASSERT_TRUE(observer.waitFor(id, setMode));
    // Were the output dark, the lookup would give an empty rectangle and the comparison would
    // fail, so this also proves that the same output is still in use.
    EXPECT_EQ(view->litOutputs()[shown->first], (PixelRect{1920, 0, 1200, 800}));
    info = service.display(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->pixelBounds, (PixelRect{1920, 0, 1200, 800}));
    EXPECT_EQ(info->scale, 2);
    EXPECT_EQ(info->pointsWide(), 600);
    // The kept list follows the report.
    auto cached = service.cachedDisplay(id);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->pixelBounds, info->pixelBounds);
    // The width grows to 3120; the height stays 1080 because the display's 800 rows fit in it.
    EXPECT_EQ(view->screenSize(), (std::pair{1920 + 1200, 1080}));

    made.monitor.reset();
    ASSERT_TRUE(observer.waitFor(id, removed));
    // From here on each trace is checked by itself: output, modes, monitor, record on the root
    // window, screen size and the service's kept list.
    EXPECT_EQ(view->litOutputs(), (std::map<std::string, PixelRect>{{"DUMMY0", {0, 0, 1920, 1080}}}));
    EXPECT_EQ(view->modeNames(), modesBefore);
    EXPECT_FALSE(contains(view->monitorNames(), name));
    EXPECT_FALSE(view->rootWords(VirtualMonitorRecord::propertyName(name)));
    EXPECT_EQ(view->screenSize(), (std::pair{1920, 1080}));
    EXPECT_FALSE(service.cachedDisplay(id));
}

TEST_F(XorgVirtualDisplayTest, OnlyWhenEverySpareOutputIsTakenIsADisplayAMonitorAlone) {
    XcbDisplayService service(log, server->display());
    XcbVirtualDisplayBackend backend(log, server->display());
    std::vector<std::unique_ptr<VirtualMonitor>> shown;
    // The server has sixteen outputs. DUMMY0 is the physical one, which leaves DUMMY1 to DUMMY15
    // for these fifteen displays.
    for (int i = 0; i < 15; ++i) {
        auto made = backend.create(spec(100, 100));
        ASSERT_TRUE(made.monitor) << made.error;
        EXPECT_TRUE(made.monitor->takesPointerInput()) << i;
        shown.push_back(std::move(made.monitor));
    }
    // The sixteenth display is still made, but the pointer cannot enter it, and the log says why.
    auto alone = backend.create(spec(100, 100));
    ASSERT_TRUE(alone.monitor) << alone.error;
    EXPECT_FALSE(alone.monitor->takesPointerInput());
    EXPECT_TRUE(log.contains("virtual display " + alone.monitor->name() + " has no output"));
    auto info = service.display(alone.monitor->displayID());
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isVirtual);
    EXPECT_FALSE(info->pointerReachable);
    // DUMMY0 and the fifteen displays with an output; the one without adds nothing.
    EXPECT_EQ(view->litOutputs().size(), 16u);
    // One released: its output is free for the next display.
    shown.pop_back();
    // Only the output just released can serve here, since the other fourteen spare ones are still
    // taken.
    auto next = backend.create(spec(100, 100));
    ASSERT_TRUE(next.monitor);
    EXPECT_TRUE(next.monitor->takesPointerInput());
    // Released first to last, not the other way round: the room still goes back.
    shown.clear();
    alone.monitor.reset();
    next.monitor.reset();
    EXPECT_EQ(view->litOutputs().size(), 1u);
    EXPECT_EQ(view->screenSize(), (std::pair{1920, 1080}));
}

// Xorg's dummy driver reports an output it once showed something on as
// connected, with no CRTC, once any client probes the outputs; such outputs
// still serve, and only one that describes a monitor is passed over.
TEST_F(XorgVirtualDisplayTest, OutputsReadConnectedAfterReleaseAndAProbeServeAgainButNotOneWithAMonitor) {
    XcbVirtualDisplayBackend backend(log, server->display());
    // Returns nothing because a fatal assertion may only stand in a void function. It leaves just
    // the lambda, so the callers wrap it in ASSERT_NO_FATAL_FAILURE to end the test as well.
    auto showAll = [&](std::vector<std::unique_ptr<VirtualMonitor>>& shown) {
        for (int i = 0; i < 15; ++i) {
            auto made = backend.create(spec(100, 100));
            ASSERT_TRUE(made.monitor) << made.error;
            shown.push_back(std::move(made.monitor));
        }
    };
    // Taking pointer input is the sign that a display got an output, so this counts the outputs in
    // use.
    auto countShown = [](const std::vector<std::unique_ptr<VirtualMonitor>>& shown) {
        return std::count_if(shown.begin(), shown.end(), [](auto& m) { return m->takesPointerInput(); });
    };
    std::vector<std::unique_ptr<VirtualMonitor>> shown;
    ASSERT_NO_FATAL_FAILURE(showAll(shown));
    EXPECT_EQ(countShown(shown), 15);
    shown.clear();
    // Makes the released outputs read connected, the state the second round has to cope with; the
    // loop below confirms that it was reached.
    view->probeOutputs();
    for (int i = 1; i <= 15; ++i) {
        std::string name = "DUMMY" + std::to_string(i);
        ASSERT_TRUE(view->readsConnected(name))
            << name << " reads disconnected: the driver no longer shows the fault";
    }

    // DUMMY15 as another program would leave it (no mark of ours), and
    // DUMMY14 telling of a monitor behind it.
    view->deleteOutputProperty("DUMMY15", spareOutputMark);
    std::vector<std::uint8_t> edid(128, 0);
    std::fill(edid.begin() + 1, edid.begin() + 7, 0xFF);  // the EDID header: 00 FF FF FF FF FF FF 00
    view->setOutputProperty("DUMMY14", "EDID", 8, XCB_ATOM_INTEGER, edid.data(), std::uint32_t(edid.size()));
    view->probeOutputs();
    ASSERT_NO_FATAL_FAILURE(showAll(shown));
    // All fifteen displays are made again, but DUMMY14 is passed over, so one of them has no
    // output.
    EXPECT_EQ(countShown(shown), 14);
    auto lit = view->litOutputs();
    // DUMMY0 and fourteen spare outputs.
    EXPECT_EQ(lit.size(), 15u);
    EXPECT_TRUE(lit.contains("DUMMY15"));
    EXPECT_FALSE(lit.contains("DUMMY14"));
    shown.clear();
    // Nothing else takes this property away, and with it DUMMY14 would stay barred from use on
    // this server.
    view->deleteOutputProperty("DUMMY14", "EDID");
    EXPECT_EQ(view->litOutputs().size(), 1u);
    EXPECT_EQ(view->screenSize(), (std::pair{1920, 1080}));
}

// A process holding one virtual display, as a running copy of the program would.
class Holder {
  public:
    // Starts the holder with a pipe on its input and one on its output, then blocks until it has
    // printed its display's name. When the constructor returns with a name, the display exists.
    Holder(const std::string& display, int pw, int ph) {
        int in[2], out[2];
        // Close-on-exec keeps the pipes' other ends out of the children. A child that inherited
        // the writing end of an input pipe, its own or another holder's, would keep that pipe
        // open, and closing it here would end nobody.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copies made on 0 and 1 do not carry the close-on-exec flag, so these two ends alone
        // reach the holder.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string w = std::to_string(pw), h = std::to_string(ph);
        // The call wants pointers to writable characters and a null at the end. Both number
        // strings are named variables so that they live until the spawn is done.
        std::vector<char*> argv = {const_cast<char*>(SV_VIRTUAL_DISPLAY_HOLDER),
                                   const_cast<char*>(display.c_str()), w.data(), h.data(), nullptr};
        if (posix_spawn(&pid_, SV_VIRTUAL_DISPLAY_HOLDER, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The child has its own copies. Keeping the output's writing end open here would hide the
        // end of file if the holder died before printing a name.
        close(in[0]);
        close(out[1]);
        // Stays open as long as the holder should run, since it waits in a read on the other end.
        input_ = in[1];
        // The 30 seconds apply to each byte. On a timeout or an early exit the name stays short or
        // empty, and a failure message would land in it too; the test's check for the SvHeld-
        // prefix catches these.
        pollfd p{out[0], POLLIN, 0};
        char c;
        while (pid_ > 0 && poll(&p, 1, 30000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') name_ += c;
        close(out[0]);
    }
    // The input is closed first, because that is what makes the holder leave; waiting before it
    // would never end. After kill() or finish() the process is already collected and the wait is
    // skipped.
    ~Holder() {
        if (input_ >= 0) close(input_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    const std::string& name() const { return name_; }
    // SIGKILL cannot be caught, so the holder releases nothing and its display stays on the
    // server.
    void kill() {
        ::kill(pid_, SIGKILL);
        // Until it is waited for, a killed process still exists as a zombie and its number stays
        // taken. After this it has really ended.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Ends it the ordinary way: it releases its display as it goes.
    void finish() {
        close(input_);
        // Keeps the destructor from closing the same number again, which might by then belong to
        // another file.
        input_ = -1;
        // The holder exits only after giving its display back, so the server can be looked at
        // straight after this.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::string name_;
};

TEST_F(XorgVirtualDisplayTest, DisplaysOfAKilledRunAreRemovedAtStartAndARunningCopysAreKept) {
    // Started first and so the left-most of the three, which lets the room of the other two be
    // given back while this one stays.
    Holder running(server->display(), 300, 200);
    Holder first(server->display(), 300, 200);
    Holder second(server->display(), 300, 200);
    for (auto* h : {&running, &first, &second}) ASSERT_EQ(h->name().rfind("SvHeld-", 0), 0u) << h->name();
    ASSERT_EQ(view->litOutputs().size(), 4u);
    // Each 300 point display takes room for 600 pixels, so the screen is 1920 + 1800 = 3720 wide.
    EXPECT_EQ(view->screenSize(), (std::pair{1920 + 3 * 600, 1080}));
    // Another user's record naming a process that has ended is not ours to remove.
    auto words = view->rootWords(VirtualMonitorRecord::propertyName(first.name()));
    ASSERT_TRUE(words);
    (*words)[7] = std::uint32_t(getuid()) + 1;
    // A copy of the first holder's record under another name, with word 7 changed to a different
    // user number. The process it names ends just below, so the user is the only reason left to
    // keep it.
    view->setRootWords(VirtualMonitorRecord::propertyName("SvForeign-1"), *words);
    first.kill();
    second.kill();

    XcbVirtualDisplayBackend backend(log, server->display());
    // Called while one holder still runs, so it has to tell ended processes from living ones.
    backend.removeStaleDisplays();
    auto monitors = view->monitorNames();
    EXPECT_FALSE(contains(monitors, first.name()));
    EXPECT_FALSE(contains(monitors, second.name()));
    EXPECT_TRUE(contains(monitors, running.name()));
    EXPECT_FALSE(view->rootWords(VirtualMonitorRecord::propertyName(first.name())));
    EXPECT_FALSE(view->rootWords(VirtualMonitorRecord::propertyName(second.name())));
    EXPECT_TRUE(view->rootWords(VirtualMonitorRecord::propertyName(running.name())));
    EXPECT_TRUE(view->rootWords(VirtualMonitorRecord::propertyName("SvForeign-1")));
    // DUMMY0 and the running copy's output.
    EXPECT_EQ(view->litOutputs().size(), 2u);
    auto modes = view->modeNames();
    // The modes made for a display have names that begin with the display's own, so a search by
    // prefix finds both densities.
    for (auto* gone : {&first, &second})
        EXPECT_EQ(
            std::count_if(modes.begin(), modes.end(), [&](auto& m) { return m.rfind(gone->name(), 0) == 0; }),
            0);
    // The room they took is given back, right-most first, up to the running copy's.
    EXPECT_EQ(view->screenSize(), (std::pair{1920 + 600, 1080}));
    EXPECT_TRUE(log.contains("removed virtual display " + first.name() + " left behind by process"));

    // The holder itself shrinks the screen back to its first size, although another process has
    // resized it in the meantime.
    running.finish();
    EXPECT_EQ(view->litOutputs().size(), 1u);
    EXPECT_EQ(view->screenSize(), (std::pair{1920, 1080}));
    // The backend rightly left this record alone, so the test that wrote it has to remove it.
    view->deleteRoot(VirtualMonitorRecord::propertyName("SvForeign-1"));
}

}  // namespace
}  // namespace sv::display
