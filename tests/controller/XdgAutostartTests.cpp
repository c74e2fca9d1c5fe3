// The login item as an XDG autostart entry.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/loginitem/XdgAutostartLoginItem.h"

namespace sv::loginitem {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder tree, with the autostart folder and the program search folders
// under it. SetUp leaves `autostart` uncreated, so a test that writes an entry by hand has to make
// that folder first.
struct AutostartFixture : ::testing::Test {
    fs::path dir;
    fs::path program;  // an installed program the entry can start
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/sv-autostart-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        program = makeProgram(dir / "opt/Sundervale/bin/sundervale");
    }
    void TearDown() override { fs::remove_all(dir); }
    // The default mode gives the owner the execute bit, which an entry's program needs in order to
    // count as startable. Tests pass another mode to get a file that is present but cannot be run.
    static fs::path makeProgram(const fs::path& path, fs::perms mode = fs::perms::owner_all) {
        fs::create_directories(path.parent_path());
        // The unnamed stream is closed at the end of this statement, so the contents are on file
        // before the mode changes.
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, mode);
        return path;
    }
    // Without an argument the entry is for the fixture's own program; a test passes a path to
    // register something else. Call it only after SetUp has filled `dir` and `program`.
    XdgAutostartLoginItem item(std::optional<fs::path> executable = std::nullopt) {
        XdgAutostartLoginItem::Options o;
        o.autostartDirectory = dir / "autostart";
        o.executable = executable.value_or(program);
        // Two folders in lookup order, `bin` before `usr/bin`. Neither has to exist, and the tests
        // for bare program names fill them as needed.
        o.searchPath = (dir / "bin").string() + ":" + (dir / "usr/bin").string();
        return XdgAutostartLoginItem(o);
    }
    // A file that cannot be opened reads as an empty string, so a comparison with expected
    // contents then fails instead of throwing.
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(AutostartFixture, RegisterWritesAPrivateEntryAndUnregisterRemovesIt) {
    auto login = item();
    // The autostart folder does not exist yet: status has to take that as not registered, and
    // registerItem has to create the folder.
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
    login.registerItem();
    auto path = dir / "autostart" / "com.hollowick.sundervale.desktop";
    EXPECT_EQ(login.entryPath(), path);
    // The whole file is compared, so key order and the final newline count too.
    EXPECT_EQ(read(path),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.5\n"
              "Name=Sundervale\n"
              "Exec=\"" +
                  program.string() +
                  "\" --launched-at-login\n"
                  "Terminal=false\n"
                  "X-GNOME-Autostart-enabled=true\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(login.status(), LoginItemStatus::enabled);
    login.registerItem();  // again: replaced, still one entry
    // Counting everything in the folder also catches a helper file left behind by the second
    // write.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "autostart"), fs::directory_iterator()), 1);
    login.unregisterItem();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
    login.unregisterItem();  // nothing there: fine
}

// Two rules meet here: a percent sign is doubled, because a single one starts a field code in
// Exec, and a double quote, backtick, dollar sign or backslash gets a backslash before it. Spaces
// need only the surrounding quotes.
TEST_F(AutostartFixture, ExecQuotesAPathWithSpacesPercentAndShellCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/My Apps/sundervale", R"("/opt/My Apps/sundervale")"},
        {"/opt/100%/sv", R"("/opt/100%%/sv")"},
        {"/opt/a\"b/sv", R"("/opt/a\"b/sv")"},
        {"/opt/$HOME`x`/sv", R"("/opt/\$HOME\`x\`/sv")"},
        {"/opt/back\\slash/sv", R"("/opt/back\\slash/sv")"},
    };
    for (auto& [path, quoted] : cases)
        EXPECT_EQ(XdgAutostartLoginItem::quoteExecArgument(path), quoted) << path;
    // In the file the key-file escaping doubles each backslash once more.
    auto contents = XdgAutostartLoginItem::entryContents("/opt/back\\slash/1%", "Sundervale");
    // The one backslash in the path becomes two through quoting and four through key-file
    // escaping, which takes eight in this literal. The percent sign is doubled only once, since
    // key-file escaping does not touch it.
    EXPECT_NE(contents.find("Exec=\"/opt/back\\\\\\\\slash/1%%\" --launched-at-login\n"), std::string::npos)
        << contents;
}

TEST_F(AutostartFixture, AHiddenEntryIsNotEnabled) {
    fs::create_directories(dir / "autostart");
    std::ofstream(dir / "autostart" / "com.hollowick.sundervale.desktop")
        << "[Desktop Entry]\nType=Application\nExec=sv\nHidden=true\n";
    auto login = item();
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
    // Registering replaces the whole file, so the Hidden key goes with the old contents.
    login.registerItem();
    EXPECT_EQ(login.status(), LoginItemStatus::enabled);
}

// What desktops will not start is not enabled: an entry switched off, or one
// whose program is gone. Registering again writes a fresh entry that is.
TEST_F(AutostartFixture, AnEntryDesktopsWillNotStartIsNotEnabled) {
    // This sits in the second search folder, so a bare `sundervale` is found only if the lookup
    // goes on past `bin`.
    makeProgram(dir / "usr/bin/sundervale");
    // No execute bit for anyone, so the file exists but even root cannot run it.
    makeProgram(dir / "usr/bin/not-runnable", fs::perms::owner_read | fs::perms::owner_write);
    // Folders normally carry execute bits as well, so a check of those bits alone would take this
    // one for a program.
    fs::create_directories(dir / "bin/a-folder");
    // Enabled by itself, as the first row shows, so in the rows that append to it the added keys
    // decide the result.
    const std::string ours = "Exec=\"" + program.string() + "\" --launched-at-login\n";
    struct Case {
        const char* name;
        std::string keys;  // of the [Desktop Entry] group
        bool enabled;
    };
    // The GNOME key switches an entry off only with `false` or `0`, after spaces around the value
    // are dropped; `no` leaves it on. When a key is repeated the last one wins, so false followed
    // by true is enabled.
    const Case cases[] = {
        {"ours", ours, true},
        {"switched off in GNOME", ours + "X-GNOME-Autostart-enabled=false\n", false},
        {"switched off, as 0", ours + "X-GNOME-Autostart-enabled=0\n", false},
        {"switched off, trailing space", ours + "X-GNOME-Autostart-enabled = false \n", false},
        {"switched on in GNOME", ours + "X-GNOME-Autostart-enabled=true\n", true},
        {"the GNOME key garbled", ours + "X-GNOME-Autostart-enabled=no\n", true},
        {"off, then on again", ours + "X-GNOME-Autostart-enabled=false\nX-GNOME-Autostart-enabled=true\n",
         true},
        {"hidden", ours + "Hidden=true\n", false},
        {"hidden, as 1", ours + "Hidden=1\n", false},
        {"not hidden", ours + "Hidden=false\n", true},
        {"the program is gone", "Exec=\"" + (dir / "old/sundervale").string() + "\" --launched-at-login\n",
         false},
        {"the program is a folder", "Exec=" + (dir / "bin/a-folder").string() + "\n", false},
        {"the program cannot be run", "Exec=" + (dir / "usr/bin/not-runnable").string() + "\n", false},
        {"a bare name on the search path", "Exec=sundervale --launched-at-login\n", true},
        {"a bare name quoted", "Exec=\"sundervale\"\n", true},
        {"a bare name not on the search path", "Exec=sundervale-old --launched-at-login\n", false},
        {"no Exec", "Name=Sundervale\n", false},
        {"an empty Exec", "Exec=\n", false},
        {"TryExec names a missing program", ours + "TryExec=sundervale-old\n", false},
        {"TryExec found", ours + "TryExec=sundervale\n", true},
        {"keys of another group do not count", ours + "[Desktop Action x]\nHidden=true\n", true},
    };
    auto login = item();
    fs::create_directories(dir / "autostart");
    for (const auto& c : cases) {
        // Truncating leaves no keys from the previous row. One login object serves all rows, so
        // status has to read the file afresh on each call.
        std::ofstream(login.entryPath(), std::ios::trunc) << "[Desktop Entry]\nType=Application\n" << c.keys;
        EXPECT_EQ(login.status(), c.enabled ? LoginItemStatus::enabled : LoginItemStatus::notRegistered)
            << c.name;
    }
    login.registerItem();
    EXPECT_EQ(login.status(), LoginItemStatus::enabled);
}

TEST_F(AutostartFixture, ExecPathsAreReadWithTheirQuotingAndEscapes) {
    // The program in awkward folders, written as this program writes it and
    // as people and other tools write it.
    auto spaced = makeProgram(dir / "My Apps/100%/sund\"er$vale");
    const std::string cases[] = {
        XdgAutostartLoginItem::entryContents(spaced, "Sundervale")
            .substr(std::string("[Desktop Entry]\n").size()),
        "Exec=" + (dir / "My\\\\ Apps/100%%/sund\\\\\"er\\\\$vale").string() + " --launched-at-login\n",
        "Exec='" + (dir / "My Apps/100%%/sund\"er$vale").string() + "'\n",
        "Exec=\\s\"" + (dir / "My Apps/100%%/sund\\\\\"er\\\\$vale").string() + "\"\n",
    };
    auto login = item();
    fs::create_directories(dir / "autostart");
    for (const auto& keys : cases) {
        std::ofstream(login.entryPath(), std::ios::trunc) << "[Desktop Entry]\n" << keys;
        EXPECT_EQ(login.status(), LoginItemStatus::enabled) << keys;
    }
    // With the program gone the same spellings must all turn to not registered, which shows that
    // each was decoded to exactly this path.
    fs::remove(spaced);
    for (const auto& keys : cases) {
        std::ofstream(login.entryPath(), std::ios::trunc) << "[Desktop Entry]\n" << keys;
        EXPECT_EQ(login.status(), LoginItemStatus::notRegistered) << keys;
    }
}

// A symbolic link at the entry's path is neither followed nor replaced: writing through it would
// change the target, so both registering and unregistering throw.
TEST_F(AutostartFixture, APlantedLinkIsRefusedAndLeftAlone) {
    fs::create_directories(dir / "autostart");
    auto victim = dir / "victim";
    std::ofstream(victim) << "keep me";
    auto path = dir / "autostart" / "com.hollowick.sundervale.desktop";
    fs::create_symlink(victim, path);
    auto login = item();
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
    EXPECT_THROW(login.registerItem(), LoginItemError);
    EXPECT_THROW(login.unregisterItem(), LoginItemError);
    // is_symlink looks at the link itself, so this holds only if the link was neither removed nor
    // replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(read(victim), "keep me");
}

TEST_F(AutostartFixture, ARelativeProgramIsRefused) {
    // A bare name is accepted when the object is built; the refusal comes from registerItem,
    // before any entry is written.
    auto login = item("sundervale");
    EXPECT_THROW(login.registerItem(), LoginItemError);
    EXPECT_FALSE(fs::exists(login.entryPath()));
}

// The argument has to match in full: the marker followed by `=no` does not count.
TEST(LaunchArguments, OnlyTheMarkerMeansALaunchAtLogin) {
    const char* atLogin[] = {"sundervale", "--launched-at-login"};
    const char* plain[] = {"sundervale"};
    const char* other[] = {"sundervale", "--launched-at-login=no"};
    EXPECT_TRUE(XdgAutostartLoginItem::launchedAtLogin(2, atLogin));
    EXPECT_FALSE(XdgAutostartLoginItem::launchedAtLogin(1, plain));
    EXPECT_FALSE(XdgAutostartLoginItem::launchedAtLogin(2, other));
}

// A program copied into the fixture's folder and running there until the
// test ends, as an installed copy of ours runs.
class RunningCopy {
  public:
    // The folder of `program` must exist and the file must not, since copy_file throws in either
    // case. A failed spawn does not throw but leaves pid_ at -1, which the test checks.
    explicit RunningCopy(const fs::path& program) : program_(program) {
        fs::copy_file("/bin/sleep", program_);
        std::string path = program_.string();
        std::vector<std::string> args = {path, "600"};
        std::vector<char*> argv;
        // argv points into the strings in `args`, so `args` must be complete before this loop and
        // must not change until the spawn is done.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn returns once the child runs the new program.
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~RunningCopy() {
        // The guard matters because kill with -1 would signal every process this user may signal.
        // Waiting after the kill reaps the child, so no zombie stays behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // The kernel's link to the file the child is executing. Once that file is unlinked or
    // replaced, the link's text is the old path with ` (deleted)` after it.
    fs::path exeLink() const { return fs::path("/proc") / std::to_string(pid_) / "exe"; }

  private:
    fs::path program_;
    pid_t pid_ = -1;
};

TEST_F(AutostartFixture, TheEntryNamesTheInstalledProgramAlsoAfterAnUpgradeReplacedIt) {
    fs::create_directories(dir / "bin");
    auto installed = dir / "bin" / "sundervale";
    RunningCopy running(installed);
    ASSERT_GT(running.pid(), 0);
    EXPECT_EQ(XdgAutostartLoginItem::runningProgram(running.exeLink()), installed);

    // An upgrade puts the new program in place by renaming it over the old one.
    fs::copy_file("/bin/sleep", dir / "bin" / "new");
    // The rename gives the name to a new file while the child goes on running the old one. The
    // link now reads as deleted, yet the expected answer is the plain installed path, because a
    // program stands there again.
    fs::rename(dir / "bin" / "new", installed);
    EXPECT_EQ(XdgAutostartLoginItem::runningProgram(running.exeLink()), installed);
    auto entry = XdgAutostartLoginItem::entryContents(
        XdgAutostartLoginItem::runningProgram(running.exeLink()), "Sundervale");
    EXPECT_NE(entry.find("Exec=\"" + installed.string() + "\" --launched-at-login\n"), std::string::npos)
        << entry;

    // Removed without a successor: no program to name.
    fs::remove(installed);
    // An empty path is the answer both when the program is gone and when the link itself cannot be
    // read.
    EXPECT_EQ(XdgAutostartLoginItem::runningProgram(running.exeLink()), fs::path());
    EXPECT_EQ(XdgAutostartLoginItem::runningProgram(dir / "no-such-link"), fs::path());
}

TEST(DefaultLocation, FollowsXdgConfigHomeAndTheRunningProgram) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The value is copied because setenv may invalidate the pointer getenv returned. After that
    // `old` is only tested for null, which tells an unset variable from an empty one.
    std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/sv-config-home", 1);
    // Built with default options, and only after the variable is set, so that the location comes
    // from the test's value. Only the path is asked for; nothing is registered there.
    XdgAutostartLoginItem login;
    EXPECT_EQ(login.entryPath(), fs::path("/tmp/sv-config-home/autostart/com.hollowick.sundervale.desktop"));
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace sv::loginitem
