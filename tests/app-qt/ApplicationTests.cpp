// The application on the private X server: the launch rules in process, and
// the real program for what needs a process of its own (a second launch, a
// SIGTERM while extending onto a virtual display).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QPoint>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "TestSessionManager.h"
#include "app/SenderController.h"
#include "app/qt/MainWindow.h"
#include "app/qt/OwnedVirtualDisplays.h"
#include "app/qt/QtMainExecutor.h"
#include "app/qt/SundervaleApp.h"
#include "app/qt/TrayIcon.h"
#include "device-sim/DeviceSimulator.h"
#include "qt/QtTest.h"
#include "usb/Usbmux.h"
#include "xvfb/XvfbServer.h"

using namespace sv;
using namespace sv::app;
using sv::testing::findItem;
using sv::testing::processUntil;
namespace fs = std::filesystem;

namespace {

// Private folders for one test: settings, data (the keychain's file store) and
// the runtime folder of the single-instance socket.
class Home {
  public:
    Home() {
        root_ = fs::temp_directory_path() / ("sv-app-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        for (auto d : {"config/sundervale", "data", "runtime"}) fs::create_directories(root_ / d);
        fs::permissions(root_ / "runtime", fs::perms::owner_all);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        // The keychain is the file store in the data folder, never the user's.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ~Home() { fs::remove_all(root_); }
    // Automatic update checks are switched off: no test reaches the network.
    void writeSettings(std::string json) {
        json.insert(1, R"("updates.automatic.enabled":false,)");
        std::ofstream(settingsFile()) << json;
    }
    fs::path settingsFile() const { return root_ / "config/sundervale/settings.json"; }

  private:
    fs::path root_;
};

class TrayHost {
  public:
    TrayHost() {
        std::vector<std::string> args = {"trayer", "--edge",        "top", "--align",
                                         "right",  "--SetDockType", "true"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "trayer", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        processUntil([] { return TrayIcon::hostAvailable(); });
    }
    ~TrayHost() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        processUntil([] { return !TrayIcon::hostAvailable(); });
    }

  private:
    pid_t pid_ = -1;
};

struct LaunchCase {
    const char* name;
    std::string settings;
    bool atLogin;
    bool trayHost;
    bool windowOpens;
    std::string page;  // when it opens
    bool trayIcon;
};

TEST(Application, LaunchRules) {
    SV_REQUIRE_QT_X();
    const std::string idle = R"("autostart":false)";
    std::vector<LaunchCase> cases = {
        {"first launch", "{" + idle + "}", false, true, true, "setup", true},
        {"finished, menu bar", "{" + idle + R"(,"setup.finished":true})", false, true, false, "", true},
        {"finished, menu bar, no tray host", "{" + idle + R"(,"setup.finished":true})", false, false, true,
         "connection", true},
        {"finished, dock", "{" + idle + R"(,"setup.finished":true,"presentation":"dock"})", false, true, true,
         "connection", false},
        {"finished, background", "{" + idle + R"(,"setup.finished":true,"presentation":"background"})", false,
         true, true, "connection", false},
        {"at login, fresh", "{" + idle + "}", true, true, false, "", true},
        {"at login, dock", "{" + idle + R"(,"setup.finished":true,"presentation":"dock"})", true, true, false,
         "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Home home;
        home.writeSettings(c.settings);
        std::optional<TrayHost> host;
        if (c.trayHost) host.emplace();
        ASSERT_EQ(TrayIcon::hostAvailable(), c.trayHost);
        QtMainExecutor main;
        Settings settings(home.settingsFile());
        SundervaleApp app(main, settings, LaunchOptions{c.atLogin});
        app.finishLaunching();
        QCoreApplication::processEvents();
        auto* window = app.mainWindow().window();
        EXPECT_EQ(window != nullptr && window->isVisible(), c.windowOpens);
        if (c.windowOpens) {
            EXPECT_EQ(rawValue(app.controller().page.get()), c.page);
        }
        EXPECT_EQ(app.tray().present(), c.trayIcon);
        // Launched at login or not, the controller is the same: armed unless told otherwise.
        EXPECT_FALSE(app.controller().shouldStayArmed.get());

        // Reopening shows the window, at connection once setup is finished.
        app.reopen();
        ASSERT_NE(app.mainWindow().window(), nullptr);
        EXPECT_TRUE(app.mainWindow().window()->isVisible());
        EXPECT_EQ(rawValue(app.controller().page.get()),
                  c.settings.find("setup.finished") != std::string::npos ? "connection" : "setup");
        app.mainWindow().window()->close();
    }
}

TEST(Application, ChangingThePresentationMovesTheWayIn) {
    SV_REQUIRE_QT_X();
    Home home;
    home.writeSettings(R"({"autostart":false,"setup.finished":true})");
    TrayHost host;
    QtMainExecutor main;
    Settings settings(home.settingsFile());
    SundervaleApp app(main, settings, LaunchOptions{});
    app.finishLaunching();
    EXPECT_TRUE(app.tray().present());
    EXPECT_EQ(app.mainWindow().window(), nullptr);
    // Background: no icon, and the window opens so the user is not left without a way in.
    app.controller().presentation = AppPresentation::background;
    EXPECT_FALSE(app.tray().present());
    ASSERT_NE(app.mainWindow().window(), nullptr);
    EXPECT_TRUE(app.mainWindow().window()->isVisible());
    EXPECT_EQ(settings.readString("presentation"), "background");
    app.controller().presentation = AppPresentation::menuBar;
    EXPECT_TRUE(app.tray().present());
}

TEST(Application, EveryPageSwitchMakesThePageAnew) {
    SV_REQUIRE_QT_X();
    Home home;
    home.writeSettings(R"({"autostart":false,"presentation":"dock"})");
    QtMainExecutor main;
    Settings settings(home.settingsFile());
    SundervaleApp app(main, settings, LaunchOptions{});
    app.finishLaunching();
    auto* window = app.mainWindow().window();
    ASSERT_NE(window, nullptr);
    auto page = [&]() -> QQuickItem* {
        auto* loader = window->rootObject()->findChild<QQuickItem*>("pageLoader");
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    };
    ASSERT_TRUE(processUntil([&] { return page() != nullptr; }));
    EXPECT_EQ(page()->objectName(), "setupPage");
    QPointer<QQuickItem> first = page();
    auto& controller = app.controller();
    // Pressing the page already shown changes nothing.
    auto* setupButton = findItem(window->rootObject(), "pageButton_setup");
    ASSERT_TRUE(setupButton);
    QMetaObject::invokeMethod(setupButton, "clicked");
    QCoreApplication::processEvents();
    EXPECT_EQ(page(), first.data());

    struct Step {
        MacPage target;
        const char* name;
    };
    for (const Step& step :
         {Step{MacPage::settings, "settingsPage"}, Step{MacPage::help, "helpPage"},
          Step{MacPage::connection, "connectionPage"}, Step{MacPage::setup, "setupPage"}}) {
        controller.page = step.target;
        ASSERT_TRUE(processUntil([&] { return page() && page()->objectName() == step.name; })) << step.name;
    }
    // Back on the setup page: a new page, the old one gone.
    EXPECT_TRUE(processUntil([&] { return first.isNull(); }));
    EXPECT_NE(page(), nullptr);

    // The top bar's buttons set the controller's page.
    auto* helpButton = findItem(window->rootObject(), "pageButton_help");
    ASSERT_TRUE(helpButton);
    QMetaObject::invokeMethod(helpButton, "clicked");
    EXPECT_EQ(controller.page.get(), MacPage::help);
}

// ---- The real program -------------------------------------------------------

class Program {
  public:
    // With `watchOutput`, the program's standard output (where its log lines
    // go) is read by the test.
    explicit Program(const std::vector<std::string>& args = {}, bool watchOutput = false) {
        std::vector<std::string> argv = {SUNDERVALE_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int out[2] = {-1, -1};
        if (watchOutput && ::pipe2(out, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
            output_ = out[0];
        }
        if (posix_spawn(&pid_, SUNDERVALE_BINARY, &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (out[1] >= 0) ::close(out[1]);
        if (output_ >= 0) ::fcntl(output_, F_SETFL, O_NONBLOCK);
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) ::close(output_);
    }
    pid_t pid() const { return pid_; }
    // The exit status, once it ended within `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            // A full pipe would stop the program in its last log lines.
            readOutput();
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return std::nullopt;
    }
    // Until the output holds `text` at least `count` times.
    bool waitForOutput(const std::string& text, int count, std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            readOutput();
            int seen = 0;
            for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++seen;
            if (seen >= count) return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return false;
    }
    std::string output;

  private:
    void readOutput() {
        char buffer[4096];
        ssize_t n = 0;
        while (output_ >= 0 && (n = ::read(output_, buffer, sizeof buffer)) > 0)
            output.append(buffer, std::size_t(n));
    }

    pid_t pid_ = -1;
    int output_ = -1;
};

// Top-level windows on the display titled "Sundervale" and mapped, as a window
// manager would see them.
int shownMainWindows() {
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(nullptr, nullptr),
                                                                   &xcb_disconnect);
    auto root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
    auto* tree = xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), root), nullptr);
    int n = 0;
    if (!tree) return 0;
    auto* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        auto* attrs = xcb_get_window_attributes_reply(
            c.get(), xcb_get_window_attributes(c.get(), children[i]), nullptr);
        auto* name = xcb_get_property_reply(
            c.get(), xcb_get_property(c.get(), 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 64),
            nullptr);
        auto* geo = xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), children[i]), nullptr);
        std::string title = name ? std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                               std::size_t(xcb_get_property_value_length(name)))
                                 : "";
        if (attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE && title == "Sundervale" && geo &&
            geo->width == 820 && geo->height == 640)
            ++n;
        free(attrs);
        free(name);
        free(geo);
    }
    free(tree);
    return n;
}

TEST(Program, ASecondLaunchReopensTheFirstAndEnds) {
    SV_REQUIRE_QT_X();
    Home home;
    home.writeSettings(R"({"autostart":false,"setup.finished":true})");
    TrayHost host;
    Program first;
    // The tray icon only: no window yet.
    ASSERT_FALSE(first.wait(std::chrono::milliseconds(1500))) << "the first instance ended";
    EXPECT_EQ(shownMainWindows(), 0);

    Program second;
    EXPECT_EQ(second.wait(std::chrono::seconds(30)), 0);
    EXPECT_TRUE(processUntil([] { return shownMainWindows() == 1; }))
        << "the first instance showed no window";

    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.wait(std::chrono::seconds(30)), 0);
}

// A device that asks for the code 246810 and lets the desktop be extended.
devicesim::SimulatorConfig extendingDevice() {
    devicesim::SimulatorConfig config;
    config.pairingCode = "246810";
    config.screen = {1024, 768, 2.0, "Test iPad", true};
    config.keepVideoPayloads = false;
    return config;
}

void writeExtendingSettings(Home& home, std::uint16_t port) {
    home.writeSettings(R"({"host":"127.0.0.1","port":")" + std::to_string(port) +
                       R"(","mode":"extend","presentation":"dock","setup.finished":true})");
}

// The launched program pairs with the device and streams onto a virtual display.
void pairAndExtend(devicesim::DeviceSimulator& sim) {
    // The device asks for its code; the user types it into the focused field.
    ASSERT_TRUE(processUntil([] { return shownMainWindows() == 1; }));
    ASSERT_TRUE(sim.waitForCount(devicesim::EventKind::Disconnected, 1, seconds(60)));
    // The window has the keyboard focus once the pairing field is on screen.
    bool typed = false;
    for (int attempt = 0; attempt < 20 && !sim.waitForCount(devicesim::EventKind::Secured, 1, seconds(0.5));
         ++attempt) {
        std::vector<std::string> args = {"python3", SUNDERVALE_XTYPE, "246810\\n"};
        std::vector<char*> raw;
        for (auto& a : args) raw.push_back(a.data());
        raw.push_back(nullptr);
        pid_t typist = -1;
        ASSERT_EQ(posix_spawnp(&typist, "python3", nullptr, nullptr, raw.data(), environ), 0);
        ::waitpid(typist, nullptr, 0);
        typed = true;
    }
    ASSERT_TRUE(typed);
    ASSERT_TRUE(sim.waitForCount(devicesim::EventKind::Video, 3, seconds(60))) << "nothing streamed";
    ASSERT_FALSE(allVirtualDisplays().empty()) << "extending made no virtual display";
}

TEST(Program, ASigtermWhileExtendingLeavesNoVirtualDisplay) {
    SV_REQUIRE_QT_X();
    ASSERT_TRUE(allVirtualDisplays().empty());
    devicesim::DeviceSimulator sim(extendingDevice());
    auto port = sim.start();
    Home home;
    writeExtendingSettings(home, port);
    Program app;
    ASSERT_NO_FATAL_FAILURE(pairAndExtend(sim));

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(std::chrono::seconds(30)), 0);
    EXPECT_TRUE(allVirtualDisplays().empty());
    sim.stop();
}

// The program, launched as a client of `manager`. Only the program sees the
// manager; no authority file of the user's is read.
std::unique_ptr<Program> launchUnder(sv::testing::TestSessionManager& manager, const Home& home,
                                     bool watchOutput = false) {
    setenv("SESSION_MANAGER", manager.address().c_str(), 1);
    setenv("ICEAUTHORITY", (home.settingsFile().parent_path() / "no-ice-authority").c_str(), 1);
    auto app = std::make_unique<Program>(std::vector<std::string>{}, watchOutput);
    unsetenv("SESSION_MANAGER");
    unsetenv("ICEAUTHORITY");
    return app;
}

// Logout: the last save (the program's answer is its `dones`-th), then the
// end of the session. The program's exit status, once it ended within `patience`.
std::optional<int> endSession(sv::testing::TestSessionManager& manager, Program& app, int dones,
                              std::chrono::milliseconds patience) {
    manager.saveYourself(true);
    if (!manager.pumpUntil([&] { return manager.saveYourselfDones() == dones; }, std::chrono::seconds(30)))
        return std::nullopt;
    manager.die();
    std::optional<int> exit;
    manager.pumpUntil(
        [&] {
            exit = app.wait(std::chrono::milliseconds(20));
            return exit.has_value();
        },
        patience);
    return exit;
}

TEST(Program, TheSessionManagersEndWhileExtendingLeavesNoVirtualDisplay) {
    SV_REQUIRE_QT_X();
    ASSERT_TRUE(allVirtualDisplays().empty());
    sv::testing::TestSessionManager manager;
    ASSERT_TRUE(manager.ok()) << manager.error();
    devicesim::DeviceSimulator sim(extendingDevice());
    auto port = sim.start();
    Home home;
    writeExtendingSettings(home, port);
    const auto patience = std::chrono::seconds(30);

    auto program = launchUnder(manager, home);
    auto& app = *program;
    // The program registers at start-up and answers the first checkpoint
    // that every new client is sent.
    ASSERT_TRUE(manager.pumpUntil([&] { return manager.saveYourselfDones() == 1; }, patience))
        << "registered: " << manager.registeredClients();
    ASSERT_NO_FATAL_FAILURE(pairAndExtend(sim));

    // A checkpoint is not the end of the session: the program saves and stays.
    manager.saveYourself(false);
    ASSERT_TRUE(manager.pumpUntil([&] { return manager.saveYourselfDones() == 2; }, patience));
    manager.saveYourself(false);
    ASSERT_TRUE(manager.pumpUntil([&] { return manager.saveYourselfDones() == 3; }, patience))
        << "the program stopped answering after a checkpoint";
    EXPECT_FALSE(app.wait(std::chrono::milliseconds(20))) << "the program ended at a checkpoint";
    EXPECT_FALSE(allVirtualDisplays().empty());

    // Logout: the session stops and the virtual display goes before the
    // program does.
    EXPECT_EQ(endSession(manager, app, 4, patience), 0);
    EXPECT_TRUE(allVirtualDisplays().empty());
    EXPECT_TRUE(sim.waitForCount(devicesim::EventKind::Disconnected, 2, seconds(30)));
    sim.stop();
}

// ---- Quitting while the session redials ---------------------------------------

// How long a user waits for a quit: the issue it guards against was a hang.
#ifdef SUNDERVALE_INSTRUMENTED
constexpr auto quitPatience = std::chrono::seconds(25);
#else
constexpr auto quitPatience = std::chrono::seconds(5);
#endif

// A loopback port where nothing listens: every dial is refused at once.
std::uint16_t closedLoopbackPort() {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto port = probe.local_endpoint().port();
    probe.close();
    return port;
}

// A loopback listener whose accept queue is full: a dial to it stays in
// SYN_SENT, so the program can be caught in the middle of one.
class StalledListener {
  public:
    StalledListener()
        : listener_(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0), false), filler_(io_) {
        listener_.listen(0);
        filler_.connect(listener_.local_endpoint());
    }
    std::uint16_t port() const { return listener_.local_endpoint().port(); }
    // A connection to the port that the kernel has not completed.
    bool dialInProgress() const {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        char remote[32];
        std::snprintf(remote, sizeof remote, "0100007F:%04X", port());
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, peer, state;
            fields >> slot >> local >> peer >> state;
            if (peer == remote && state == "02") return true;
        }
        return false;
    }

  private:
    asio::io_context io_;
    asio::ip::tcp::acceptor listener_;
    asio::ip::tcp::socket filler_;
};

// Armed towards `port` on loopback (or USB when there is none), logging to
// standard output, with the window on the connection page.
void writeRedialSettings(Home& home, std::optional<std::uint16_t> port) {
    std::string host = port ? R"("host":"127.0.0.1","port":")" + std::to_string(*port) + R"(",)" : "";
    home.writeSettings(
        "{" + host +
        R"("mode":"extend","presentation":"dock","setup.finished":true,"diagnosticLogging":true})");
}

struct QuitCase {
    const char* name;
    enum { closedPort, stalledPort, usbWithoutDaemon } target;
    // The moment of the SIGTERM: `count` log lines holding `line`, or a dial
    // in progress when `line` is empty.
    const char* line;
    int count;
};

TEST(Program, ASigtermWhileItRedialsEndsItAtOnce) {
    SV_REQUIRE_QT_X();
    const std::vector<QuitCase> cases = {
        {"during the first dial", QuitCase::stalledPort, "", 0},
        {"right after a failed dial", QuitCase::closedPort, "connection waiting: ", 1},
        {"during the retry wait", QuitCase::closedPort, "status: Waiting for receiver", 3},
        {"USB without the USB daemon", QuitCase::usbWithoutDaemon, "status: USB connection failed", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.target == QuitCase::usbWithoutDaemon && fs::exists(usb::Usbmux::defaultSocketPath)) {
            ADD_FAILURE() << "a USB daemon listens at " << usb::Usbmux::defaultSocketPath << "; case not run";
            continue;
        }
        Home home;
        std::optional<StalledListener> stalled;
        std::optional<std::uint16_t> port;
        if (c.target == QuitCase::stalledPort) port = stalled.emplace().port();
        if (c.target == QuitCase::closedPort) port = closedLoopbackPort();
        writeRedialSettings(home, port);
        Program app({}, true);
        if (*c.line)
            ASSERT_TRUE(app.waitForOutput(c.line, c.count, std::chrono::seconds(60))) << app.output;
        else
            ASSERT_TRUE(processUntil([&] { return stalled->dialInProgress(); }));

        ::kill(app.pid(), SIGTERM);
        EXPECT_EQ(app.wait(quitPatience), 0) << app.output;
        EXPECT_TRUE(allVirtualDisplays().empty());
    }
}

// The top-level window that process `pid` shows, and where it is on the screen.
std::optional<std::pair<xcb_window_t, QPoint>> windowOf(pid_t pid) {
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(nullptr, nullptr),
                                                                   &xcb_disconnect);
    auto root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
    auto* atomReply = xcb_intern_atom_reply(c.get(), xcb_intern_atom(c.get(), 0, 11, "_NET_WM_PID"), nullptr);
    if (!atomReply) return std::nullopt;
    auto pidAtom = atomReply->atom;
    free(atomReply);
    std::optional<std::pair<xcb_window_t, QPoint>> found;
    auto* tree = xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), root), nullptr);
    if (!tree) return std::nullopt;
    auto* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        auto* attrs = xcb_get_window_attributes_reply(
            c.get(), xcb_get_window_attributes(c.get(), children[i]), nullptr);
        auto* owner = xcb_get_property_reply(
            c.get(), xcb_get_property(c.get(), 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        bool shown = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
        bool ours = owner && xcb_get_property_value_length(owner) == 4 &&
                    *static_cast<std::uint32_t*>(xcb_get_property_value(owner)) == std::uint32_t(pid);
        if (shown && ours) {
            auto* at = xcb_translate_coordinates_reply(
                c.get(), xcb_translate_coordinates(c.get(), children[i], root, 0, 0), nullptr);
            if (at) found = std::make_pair(children[i], QPoint(at->dst_x, at->dst_y));
            free(at);
        }
        free(attrs);
        free(owner);
    }
    free(tree);
    return found;
}

// A click of the first button at a point of the screen, through XTEST.
void clickAt(QPoint point) {
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(nullptr, nullptr),
                                                                   &xcb_disconnect);
    auto root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
    xcb_test_fake_input(c.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, std::int16_t(point.x()),
                        std::int16_t(point.y()), 0);
    xcb_test_fake_input(c.get(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c.get(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // A round trip: the server has taken the events before the connection goes.
    free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
}

TEST(Program, QuitWhileItRedialsEndsItAtOnce) {
    SV_REQUIRE_QT_X();
    Home home;
    writeRedialSettings(home, closedLoopbackPort());
    Program app({}, true);
    ASSERT_TRUE(app.waitForOutput("connection waiting: ", 2, std::chrono::seconds(60))) << app.output;
    ASSERT_TRUE(processUntil([&] { return windowOf(app.pid()).has_value(); }));
    auto origin = windowOf(app.pid())->second;

    // Where Quit is in that window: the same view with the same settings, in
    // this process, lays it out at the same place.
    QPointF quit;
    {
        int framesSeen = 0;
        QPointF last(-1, -1);
        int steady = 0;
        QtMainExecutor main;
        Settings settings(home.settingsFile());
        SundervaleApp twin(main, settings, LaunchOptions{false});
        twin.finishLaunching();
        // Once the window shows and the button keeps its place over several
        // frames, the layout is done, as the program's is.
        ASSERT_TRUE(processUntil([&] {
            auto* view = twin.mainWindow().window();
            auto* button = view ? findItem(view->rootObject(), "quitButton") : nullptr;
            if (!button || !view->isExposed() || !button->isVisible()) return false;
            if (!framesSeen++)
                QObject::connect(view, &QQuickWindow::frameSwapped, view, [&] { ++framesSeen; });
            view->update();
            auto at = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
            steady = at == last ? steady + 1 : 0;
            last = at;
            return framesSeen > 3 && steady > 3;
        }));
        quit = last;
        twin.shutdown();
    }
    // The program may still be laying its window out on a busy machine: a
    // click that found no button yet is made again.
    std::optional<int> exit;
    for (int attempt = 0; attempt < 10 && !exit; ++attempt) {
        clickAt(origin + quit.toPoint());
        exit = app.wait(quitPatience);
    }
    EXPECT_EQ(exit, 0) << app.output;
    EXPECT_TRUE(allVirtualDisplays().empty());
}

TEST(Program, TheSessionManagersEndWhileItRedialsEndsItAtOnce) {
    SV_REQUIRE_QT_X();
    sv::testing::TestSessionManager manager;
    ASSERT_TRUE(manager.ok()) << manager.error();
    Home home;
    writeRedialSettings(home, closedLoopbackPort());
    auto program = launchUnder(manager, home, true);
    auto& app = *program;
    ASSERT_TRUE(
        manager.pumpUntil([&] { return manager.saveYourselfDones() == 1; }, std::chrono::seconds(30)));
    ASSERT_TRUE(manager.pumpUntil(
        [&] { return app.waitForOutput("connection waiting: ", 2, std::chrono::milliseconds(20)); },
        std::chrono::seconds(60)))
        << app.output;

    EXPECT_EQ(endSession(manager, app, 2, quitPatience), 0) << app.output;
    EXPECT_TRUE(allVirtualDisplays().empty());
}

}  // namespace
