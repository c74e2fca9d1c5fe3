// The application on the private X server: the launch rules in process, and
// the real program for what needs a process of its own (a second launch, a
// SIGTERM while extending onto a virtual display).

#include <X11/SM/SM.h>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "TestSessionManager.h"
#include "app/MainWindow.h"
#include "app/OwnedVirtualDisplays.h"
#include "app/QtMainExecutor.h"
#include "app/SingleInstance.h"
#include "app/SundervaleApp.h"
#include "app/TrayIcon.h"
#include "controller/SenderController.h"
#include "device-sim/DeviceSimulator.h"
#include "diagnostics/DiagnosticLog.h"
#include "diagnostics/DiagnosticLogController.h"
#include "fake-usbmuxd/FakeUsbmuxd.h"
#include "platform/loginitem/XdgAutostartLoginItem.h"
#include "qt/OutsideText.h"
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

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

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

        // A second launch at login leaves the window as it is.
        app.reopen(true);
        QCoreApplication::processEvents();
        window = app.mainWindow().window();
        EXPECT_EQ(window != nullptr && window->isVisible(), c.windowOpens);

        // Reopening shows the window, at connection once setup is finished.
        app.reopen(false);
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

// Settings that could not be read: the status line names the file, and the
// log says what happened once the user switches it on.
TEST(Application, SettingsItCannotReadAreNamedInTheStatusAndTheLog) {
    SV_REQUIRE_QT_X();
    Home home;
    const auto file = home.settingsFile();
    // A folder in the file's place: opening works, reading fails.
    fs::create_directory(file);
    QtMainExecutor main;
    Settings settings(file);
    ASSERT_EQ(settings.unreadableFile(), file);
    // Kept in memory like every change of this launch: no session starts.
    settings.set("autostart", false);
    settings.set("updates.automatic.enabled", false);
    SundervaleApp app(main, settings, LaunchOptions{});
    app.finishLaunching();
    EXPECT_EQ(app.controller().status.get(),
              "Idle\nCould not read the settings file " + file.string() + ". Changes are not saved.");
    // The connection panel shows it in every state, waiting included.
    app.showMainWindow(MacPage::connection);
    QQuickItem* notice = nullptr;
    ASSERT_TRUE(processUntil([&] {
        auto* view = app.mainWindow().window();
        notice = view ? findItem(view->rootObject(), "launchNotice") : nullptr;
        return notice && notice->isVisible();
    }));
    EXPECT_EQ(notice->property("text").toString().toStdString(),
              "Could not read the settings file " + file.string() + ". Changes are not saved.");

    auto& log = *app.controller().diagnosticLog;
    log.setEnabled(true);
    const auto line = "cannot read the settings file " + file.string() + ": Is a directory";
    EXPECT_TRUE(processUntil([&] {
        return slurp(diagnostics::DiagnosticLog::defaultSessionLogPath()).find(line) != std::string::npos;
    })) << slurp(diagnostics::DiagnosticLog::defaultSessionLogPath());
    log.setEnabled(false);
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_TRUE(fs::is_empty(file));
}

// Whether the window manager is asked to leave `window` out of the taskbar.
bool skipsTaskbar(QWindow& window) {
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(nullptr, nullptr),
                                                                   &xcb_disconnect);
    auto atom = [&](const char* name) {
        auto* r = xcb_intern_atom_reply(
            c.get(), xcb_intern_atom(c.get(), 0, std::uint16_t(strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    };
    auto skip = atom("_NET_WM_STATE_SKIP_TASKBAR");
    auto* r = xcb_get_property_reply(c.get(),
                                     xcb_get_property(c.get(), 0, xcb_window_t(window.winId()),
                                                      atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64),
                                     nullptr);
    bool found = false;
    if (r && r->format == 32) {
        auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
        for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i) found = found || atoms[i] == skip;
    }
    free(r);
    return found;
}

TEST(Application, OnlyTheWindowPresentationHasATaskbarEntry) {
    SV_REQUIRE_QT_X();
    // Launched with each presentation, then moved through the others, shown
    // and hidden: the window manager sees the entry the presentation asks for.
    for (auto launch : {AppPresentation::dock, AppPresentation::background, AppPresentation::menuBar}) {
        SCOPED_TRACE(std::string(rawValue(launch)));
        Home home;
        home.writeSettings(R"({"autostart":false,"setup.finished":true,"presentation":")" +
                           std::string(rawValue(launch)) + R"("})");
        QtMainExecutor main;
        Settings settings(home.settingsFile());
        SundervaleApp app(main, settings, LaunchOptions{});
        app.finishLaunching();
        app.reopen(false);
        auto* window = app.mainWindow().window();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(processUntil([&] { return window->isExposed(); }));
        EXPECT_EQ(skipsTaskbar(*window), launch != AppPresentation::dock);
        for (auto next : {AppPresentation::dock, AppPresentation::menuBar, AppPresentation::dock,
                          AppPresentation::background}) {
            SCOPED_TRACE(std::string(rawValue(next)));
            app.controller().presentation = next;
            app.reopen(false);
            ASSERT_TRUE(processUntil([&] { return window->isExposed(); }));
            EXPECT_EQ(skipsTaskbar(*window), next != AppPresentation::dock);
            // Hidden and shown again: the window manager forgets a hidden
            // window's state, the entry comes back as it was.
            window->close();
            ASSERT_TRUE(processUntil([&] { return !window->isVisible(); }));
            app.reopen(false);
            ASSERT_TRUE(processUntil([&] { return window->isExposed(); }));
            EXPECT_EQ(skipsTaskbar(*window), next != AppPresentation::dock);
        }
    }
}

// The page the main window shows now.
QQuickItem* shownPage(QQuickView& window) {
    auto* loader = window.rootObject()->findChild<QQuickItem*>("pageLoader");
    return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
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
    auto page = [&] { return shownPage(*window); };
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

// USB devices whose names look like markup, one of them an image (which
// crashed the program as its list opened): the help page's and the setup
// guide's pickers list each name as given, and the application lives on.
TEST(Application, DevicesNamedWithMarkupAreListedAsGiven) {
    SV_REQUIRE_QT_X();
    Home home;
    home.writeSettings(R"({"autostart":false,"presentation":"dock"})");
    sv::testing::FakeUsbmuxd usbmuxd;
    usbmuxd.setAnnounceOnListen(true);
    const auto names = sv::testing::hostileNames();
    QtMainExecutor main;
    Settings settings(home.settingsFile());
    LaunchOptions options;
    options.usbmuxSocket = usbmuxd.socketPath();
    SundervaleApp app(main, settings, options);
    app.finishLaunching();
    auto* window = app.mainWindow().window();
    ASSERT_NE(window, nullptr);
    auto page = [&] { return shownPage(*window); };
    for (int i = 0; i < names.size(); ++i)
        usbmuxd.attach({i + 1, "udid-" + std::to_string(i), "USB", names[i].toStdString()});

    for (const auto& shown : std::vector<std::pair<MacPage, const char*>>{{MacPage::help, "helpPage"},
                                                                          {MacPage::setup, "setupPage"}}) {
        // Named, not bound: a lambda below captures them.
        const MacPage target = shown.first;
        const char* const name = shown.second;
        SCOPED_TRACE(name);
        app.controller().page = target;
        ASSERT_TRUE(processUntil([&] { return page() && page()->objectName() == name; }));
        // The verify step of the setup guide.
        if (target == MacPage::setup) page()->setProperty("step", 3);
        QQuickItem* picker = nullptr;
        // Each device is listed once its name has been asked for.
        ASSERT_TRUE(processUntil([&] {
            picker = findItem(page(), "targetPicker");
            if (!picker) return false;
            auto titles = sv::testing::listedTexts(picker);
            for (const auto& n : names)
                if (!titles.contains(n + " (USB)")) return false;
            return true;
        })) << (picker ? sv::testing::listedTexts(picker).join("|").toStdString() : "no picker");
        EXPECT_EQ(sv::testing::checkEveryList(*window, page()), 1);
        sv::testing::expectNoNameAsMarkup(*window, names);
    }
}

// ---- The real program -------------------------------------------------------

class Program {
  public:
    // With `watchOutput`, the program's standard output (where its log lines
    // go) is read by the test. `through`: a command that runs the program
    // (setpriv, say); `errors`: where its standard error goes instead of the
    // tests' own. `binary` is the file run, `argv0` what it is told its name
    // is (the file itself when empty).
    explicit Program(const std::vector<std::string>& args = {}, bool watchOutput = false,
                     const std::vector<std::string>& through = {}, const fs::path& errors = {},
                     const std::string& binary = SUNDERVALE_BINARY, const std::string& argv0 = "") {
        std::vector<std::string> argv = through;
        argv.push_back(argv0.empty() || !through.empty() ? binary : argv0);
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
        if (!errors.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const char* file = through.empty() ? binary.c_str() : raw[0];
        if (posix_spawnp(&pid_, file, &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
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

// A second launch asks the first to show its window and ends. One X server
// is one instance, however the second launch spells its name: a second
// instance would neither end nor open the first one's window.
TEST(Program, ASecondLaunchOnAnySpellingOfTheDisplayReopensTheFirstAndEnds) {
    SV_REQUIRE_QT_X();
    const std::string display = std::getenv("DISPLAY");
    ASSERT_TRUE(display.size() > 1 && display[0] == ':' && display.find('.') == std::string::npos) << display;
    Home home;
    home.writeSettings(R"({"autostart":false,"setup.finished":true})");
    TrayHost host;
    Program first;
    // The tray icon only: no window yet.
    ASSERT_FALSE(first.wait(std::chrono::milliseconds(1500))) << "the first instance ended";
    EXPECT_EQ(shownMainWindows(), 0);

    for (const std::string& other : {display, display + ".0", "unix" + display}) {
        setenv("DISPLAY", other.c_str(), 1);
        Program second;
        setenv("DISPLAY", display.c_str(), 1);
        EXPECT_EQ(second.wait(std::chrono::seconds(30)), 0) << "DISPLAY=" << other;
    }
    EXPECT_TRUE(processUntil([] { return shownMainWindows() == 1; }))
        << "the first instance showed no window";

    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.wait(std::chrono::seconds(30)), 0);
}

TEST(Program, ASecondLaunchAtLoginLeavesTheFirstAsItIs) {
    SV_REQUIRE_QT_X();
    Home home;
    home.writeSettings(R"({"autostart":false,"setup.finished":true})");
    TrayHost host;
    Program first;
    std::string error;
    auto paths = InstancePaths::forDisplay(std::getenv("DISPLAY"), error);
    ASSERT_TRUE(paths) << error;
    ASSERT_TRUE(processUntil([&] { return fs::exists(paths->socket); }))
        << "the first instance never listened";
    EXPECT_EQ(shownMainWindows(), 0);

    // The login item while the program runs: both asks are answered, and the
    // first instance has served the first ask before it answers the second.
    for (int ask = 0; ask < 2; ++ask) {
        Program atLogin({"--launched-at-login"});
        EXPECT_EQ(atLogin.wait(std::chrono::seconds(30)), 0);
    }
    EXPECT_EQ(shownMainWindows(), 0) << "a login launch opened the running instance's window";

    // An ordinary second launch still opens it.
    Program second;
    EXPECT_EQ(second.wait(std::chrono::seconds(30)), 0);
    EXPECT_TRUE(processUntil([] { return shownMainWindows() == 1; }));
    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.wait(std::chrono::seconds(30)), 0);
}

// The settings file as another user's with mode 0600 would be to the program:
// the program runs as root here, and root reads every file unless it lacks the
// capabilities that override file permissions, so it is run without them
// (through setpriv) and the file becomes nobody's. Another user takes away its
// own read permission. Returns the command to run the program through.
std::vector<std::string> makeUnreadableToTheProgram(const fs::path& file) {
    if (::geteuid() != 0) {
        fs::permissions(file, fs::perms::none);
        return {};
    }
    if (::chown(file.c_str(), 65534, 65534) != 0) return {};
    fs::permissions(file, fs::perms(0600));
    return {"setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"};
}

// What the program makes of a settings file it cannot use: one it cannot
// read is never replaced (the program runs on the defaults without saving), a
// damaged one is moved aside; standard error says which, naming the files.
TEST(Program, SettingsItCannotUseAreKeptAndNamed) {
    SV_REQUIRE_QT_X();
    const std::string stored = R"({"host":"10.1.2.3","port":"9100","mode":"extend","setup.finished":true})";
    struct Case {
        const char* name;
        std::string contents;
        bool unreadable;
        std::string told;  // on standard error, after the file's name
    };
    const Case cases[] = {
        {"another user's file", stored, true, ": "},
        {"a damaged file", stored.substr(0, 30), false, " was damaged; it was moved to "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Home home;
        const auto file = home.settingsFile();
        { std::ofstream(file) << c.contents; }
        const auto errors = file.parent_path().parent_path().parent_path() / "stderr.txt";
        std::vector<std::string> through;
        if (c.unreadable) {
            through = makeUnreadableToTheProgram(file);
            ASSERT_TRUE(::geteuid() != 0 || !through.empty()) << "cannot give the file to another user";
        }

        Program app({}, false, through, errors);
        // The defaults: setup is not finished, so the window opens; by then the
        // launch has written what it writes (the update checker's state).
        ASSERT_TRUE(processUntil([] { return shownMainWindows() == 1; })) << slurp(errors);
        EXPECT_TRUE(processUntil([&] {
            return slurp(errors).find(file.string() + c.told) != std::string::npos;
        })) << slurp(errors);
        ::kill(app.pid(), SIGTERM);
        EXPECT_EQ(app.wait(std::chrono::seconds(30)), 0);

        // Where the user's own bytes are now.
        std::vector<fs::path> kept;
        for (auto& e : fs::directory_iterator(file.parent_path()))
            if (e.path() != file || c.unreadable) kept.push_back(e.path());
        ASSERT_EQ(kept.size(), 1u);
        if (c.unreadable) {
            EXPECT_EQ(kept[0], file);
            fs::permissions(file, fs::perms(0600));
        } else {
            EXPECT_NE(slurp(errors).find("moved to " + kept[0].string()), std::string::npos) << slurp(errors);
        }
        EXPECT_EQ(slurp(kept[0]), c.contents);
    }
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
                                     bool watchOutput = false, const std::vector<std::string>& args = {},
                                     const std::string& argv0 = "") {
    setenv("SESSION_MANAGER", manager.address().c_str(), 1);
    setenv("ICEAUTHORITY", (home.settingsFile().parent_path() / "no-ice-authority").c_str(), 1);
    auto app = std::make_unique<Program>(args, watchOutput, std::vector<std::string>{}, fs::path{},
                                         SUNDERVALE_BINARY, argv0);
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

struct RestartCase {
    const char* name;
    std::vector<std::string> args;
    std::string argv0;  // empty: the program's absolute path
    bool loginItemOn;
    int hint;
};

TEST(Program, SessionRestartsOnlyOrdinaryLaunches) {
    SV_REQUIRE_QT_X();
    const std::vector<RestartCase> cases = {
        {"ordinary launch", {}, "", false, SmRestartIfRunning},
        {"ordinary launch, login item on", {}, "", true, SmRestartIfRunning},
        {"ordinary launch through the bare name", {}, "sundervale", false, SmRestartIfRunning},
        {"launch by the login item", {"--launched-at-login"}, "", true, SmRestartNever},
    };
    const auto patience = std::chrono::seconds(30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sv::testing::TestSessionManager manager;
        ASSERT_TRUE(manager.ok()) << manager.error();
        Home home;
        home.writeSettings(R"({"autostart":false,"setup.finished":true,"presentation":"dock"})");
        if (c.loginItemOn) {
            loginitem::XdgAutostartLoginItem::Options item;
            item.executable = SUNDERVALE_BINARY;
            loginitem::XdgAutostartLoginItem(item).registerItem();
        }
        auto program = launchUnder(manager, home, false, c.args, c.argv0);
        // The first save follows the registration; Qt proposes its command
        // afresh before every save, so a checkpoint after it is looked at too.
        for (int dones = 1; dones <= 2; ++dones) {
            if (dones == 2) manager.saveYourself(false);
            ASSERT_TRUE(manager.pumpUntil([&] { return manager.saveYourselfDones() == dones; }, patience));
            auto properties = manager.properties();
            // A CARD8; Qt sends it in the first byte of a native int.
            const auto& hint = properties[SmRestartStyleHint];
            ASSERT_EQ(hint.size(), 1u);
            ASSERT_FALSE(hint[0].empty());
            EXPECT_EQ(int(static_cast<unsigned char>(hint[0][0])), c.hint) << "save " << dones;
            const auto& command = properties[SmRestartCommand];
            ASSERT_FALSE(command.empty());
            EXPECT_EQ(command[0], SUNDERVALE_BINARY);
            EXPECT_EQ(std::count(command.begin(), command.end(), "--launched-at-login"), 0);
        }
        EXPECT_EQ(endSession(manager, *program, 3, patience), 0);
    }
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

// ---- Installed --------------------------------------------------------------

// A command's exit status (127 when it could not start) and what it wrote to
// its standard output and error.
struct Ran {
    int status = 127;
    std::string output;
};

Ran run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment = {}) {
    std::vector<std::string> strings = args;
    std::vector<char*> argv;
    for (auto& a : strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = extraEnvironment;
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    int out[2];
    Ran ran;
    if (::pipe2(out, O_CLOEXEC) != 0) return ran;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    pid_t pid = -1;
    bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) ran.output.append(buffer, std::size_t(n));
    ::close(out[0]);
    int status = 0;
    if (started && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) ran.status = WEXITSTATUS(status);
    if (!started) ran.output = args[0] + " could not be started";
    return ran;
}

// This build, installed by `cmake --install` into a folder of the test's own:
// either with a prefix chosen at install time (one holding a space and the
// characters a desktop entry's Exec must escape) or, as packages are made,
// with DESTDIR over the prefix the build was configured with.
class StagedInstall {
  public:
    enum Form { atPrefix, underDestdir };
    explicit StagedInstall(Form form) : form_(form) {
        root_ = fs::temp_directory_path() / ("sv-install-" + std::to_string(::getpid()) + "-" +
                                             (form == atPrefix ? "prefix" : "destdir"));
        fs::remove_all(root_);
        fs::create_directories(root_);
        if (form == atPrefix) {
            prefix_ = root_ / "Sundervale \"staged\" $HOME `x`";
            ran_ = run({SUNDERVALE_CMAKE, "--install", SUNDERVALE_BUILD_DIR, "--prefix", prefix_.string()});
        } else {
            prefix_ = SUNDERVALE_INSTALL_PREFIX;
            ran_ = run({SUNDERVALE_CMAKE, "--install", SUNDERVALE_BUILD_DIR}, {"DESTDIR=" + root_.string()});
        }
    }
    ~StagedInstall() { fs::remove_all(root_); }
    const Ran& install() const { return ran_; }
    // Where an installed file is meant to be, under the installation's prefix.
    fs::path installed(const fs::path& underPrefix) const { return prefix_ / underPrefix; }
    // Where that file is now.
    fs::path staged(const fs::path& underPrefix) const {
        auto path = installed(underPrefix);
        return form_ == atPrefix ? path : root_ / path.relative_path();
    }
    fs::path entry() const {
        return staged(fs::path("share/applications") /
                      (std::string(loginitem::XdgAutostartLoginItem::applicationID) + ".desktop"));
    }

  private:
    Form form_;
    fs::path root_;
    fs::path prefix_;
    Ran ran_;
};

// The main group of a desktop entry, read by GLib's key-file parser as the
// desktops do.
class DesktopEntry {
  public:
    explicit DesktopEntry(const fs::path& path) : file_(g_key_file_new()) {
        GError* error = nullptr;
        loaded_ = g_key_file_load_from_file(file_, path.c_str(), G_KEY_FILE_NONE, &error);
        if (error) {
            error_ = error->message;
            g_error_free(error);
        }
    }
    ~DesktopEntry() { g_key_file_free(file_); }
    DesktopEntry(const DesktopEntry&) = delete;
    DesktopEntry& operator=(const DesktopEntry&) = delete;
    bool loaded() const { return loaded_; }
    const std::string& error() const { return error_; }
    std::string string(const char* key) const {
        char* value = g_key_file_get_string(file_, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
        std::string out = value ? value : "";
        g_free(value);
        return out;
    }
    // The Exec line's arguments, unquoted by the shell rules the entry's quoting follows.
    std::vector<std::string> exec() const {
        std::vector<std::string> out;
        int argc = 0;
        char** argv = nullptr;
        if (g_shell_parse_argv(string(G_KEY_FILE_DESKTOP_KEY_EXEC).c_str(), &argc, &argv, nullptr)) {
            for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
            g_strfreev(argv);
        }
        return out;
    }

  private:
    GKeyFile* file_;
    bool loaded_ = false;
    std::string error_;
};

TEST(Installation, TheDesktopEntryValidatesAndNamesTheInstalledProgramAndIcon) {
    for (auto form : {StagedInstall::atPrefix, StagedInstall::underDestdir}) {
        SCOPED_TRACE(form == StagedInstall::atPrefix ? "prefix at install time" : "DESTDIR");
        StagedInstall staging(form);
        ASSERT_EQ(staging.install().status, 0) << staging.install().output;
        auto program = staging.installed("bin/sundervale");
        EXPECT_EQ(::access(staging.staged(fs::path("bin/sundervale")).c_str(), X_OK), 0) << program;

        ASSERT_TRUE(fs::is_regular_file(staging.entry())) << staging.entry();
        auto validation = run({"desktop-file-validate", staging.entry().string()});
        EXPECT_EQ(validation.status, 0)
            << validation.output << "(desktop-file-utils is in scripts/packages.txt)";
        EXPECT_EQ(validation.output, "") << "hints or warnings";

        DesktopEntry entry(staging.entry());
        ASSERT_TRUE(entry.loaded()) << entry.error();
        EXPECT_EQ(entry.string("Type"), "Application");
        EXPECT_EQ(entry.string("Name"), "Sundervale");
        for (auto key : {"GenericName", "Comment", "Categories", "StartupWMClass"})
            EXPECT_NE(entry.string(key), "") << key;
        EXPECT_EQ(entry.string("Terminal"), "false");
        EXPECT_EQ(entry.string("X-GNOME-SingleWindow"), "true");
        // The launcher starts the installed program itself, with no arguments.
        EXPECT_EQ(entry.exec(), std::vector<std::string>{program.string()});

        // The icon the entry names, in the hicolor theme: the scalable
        // original and a rendering of it at each fixed size.
        auto icon = entry.string("Icon");
        EXPECT_EQ(icon, loginitem::XdgAutostartLoginItem::applicationID);
        auto themed = [&](const std::string& size, const char* suffix) {
            return staging.staged(fs::path("share/icons/hicolor") / size / "apps" / (icon + suffix));
        };
        std::ifstream original(SUNDERVALE_APP_ICON), scalable(themed("scalable", ".svg"));
        std::stringstream originalText, scalableText;
        originalText << original.rdbuf();
        scalableText << scalable.rdbuf();
        EXPECT_TRUE(scalable.is_open()) << themed("scalable", ".svg");
        EXPECT_EQ(scalableText.str(), originalText.str());
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            auto path = themed(std::to_string(size) + "x" + std::to_string(size), ".png");
            QImage png(QString::fromStdString(path.string()), "PNG");
            ASSERT_FALSE(png.isNull()) << path;
            EXPECT_EQ(png.size(), QSize(size, size)) << path;
            // Drawn: the middle of the icon is opaque, its corners are not.
            EXPECT_EQ(qAlpha(png.pixel(size / 2, size / 2)), 255) << path;
            EXPECT_LT(qAlpha(png.pixel(0, 0)), 255) << path;
        }
    }
}

// WM_CLASS of `window`: its instance and class names.
std::pair<std::string, std::string> windowClass(xcb_window_t window) {
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(nullptr, nullptr),
                                                                   &xcb_disconnect);
    auto* reply = xcb_get_property_reply(
        c.get(), xcb_get_property(c.get(), 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
    std::string value = reply ? std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                                            std::size_t(xcb_get_property_value_length(reply)))
                              : "";
    free(reply);
    auto split = value.find('\0');
    if (split == std::string::npos) return {value, ""};
    auto rest = value.substr(split + 1);
    return {value.substr(0, split), rest.substr(0, rest.find('\0'))};
}

TEST(Installation, TheInstalledProgramShowsTheWindowClassItsEntryGives) {
    SV_REQUIRE_QT_X();
    StagedInstall staging(StagedInstall::atPrefix);
    ASSERT_EQ(staging.install().status, 0) << staging.install().output;
    DesktopEntry entry(staging.entry());
    ASSERT_TRUE(entry.loaded()) << entry.error();
    auto exec = entry.exec();
    ASSERT_EQ(exec.size(), 1u);

    Home home;
    home.writeSettings(R"({"autostart":false,"setup.finished":true,"presentation":"dock"})");
    // Started as the launcher starts it.
    Program app({}, false, {}, {}, exec[0]);
    std::optional<std::pair<xcb_window_t, QPoint>> window;
    ASSERT_TRUE(processUntil([&] { return (window = windowOf(app.pid())).has_value(); }));
    EXPECT_EQ(windowClass(window->first).second, entry.string("StartupWMClass"));
    // What its login item would start: the installed program.
    EXPECT_EQ(loginitem::XdgAutostartLoginItem::runningProgram(fs::path("/proc") / std::to_string(app.pid()) /
                                                               "exe"),
              staging.installed("bin/sundervale"));

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(std::chrono::seconds(30)), 0);
}

}  // namespace
