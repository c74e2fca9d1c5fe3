#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/FileUtil.h"
#include "core/Settings.h"

using namespace sv;
namespace fs = std::filesystem;

namespace {

// Declare it before any Settings that uses the path: locals are destroyed in reverse order, so the
// directory is then removed last.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp fills in the X characters in place, which is why the path is first turned into a
        // modifiable string.
        std::string t = (fs::temp_directory_path() / "sv-settings-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() {
        // The error code overload keeps a failed removal from throwing, which inside a destructor
        // would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A missing file reads as an empty string, so a comparison with expected text fails instead of
// throwing.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

bool isRoot() {
    return ::geteuid() == 0;
}

// Root reads and writes every file, so as root this thread takes nobody's
// file-system identity while the guard lives (setfsuid: this thread only),
// and root's files are another user's to it. Others stay who they are.
class AsAnotherUserIfRoot {
  public:
    AsAnotherUserIfRoot() {
        if (!isRoot()) return;
        ::setfsuid(65534);
        switched_ = ::setfsuid(static_cast<uid_t>(-1)) == 65534;
    }
    ~AsAnotherUserIfRoot() {
        if (switched_) ::setfsuid(0);
    }
    bool ok() const { return switched_ || !isRoot(); }

  private:
    bool switched_ = false;
};

// Every entry of `dir` with its contents, so that a test sees that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        auto name = fs::relative(e.path(), dir).string();
        entries[name] = e.is_directory() ? "<folder>" : slurp(e.path());
    }
    return entries;
}

}  // namespace

TEST(Settings, TypedReadsFollowThePlatformsRules) {
    Settings s;
    s.set("b", true);
    s.set("i", std::int64_t{3});
    s.set("zero", std::int64_t{0});
    s.set("d", 2.75);
    s.set("yes", std::string("  YES"));
    s.set("no", std::string("no"));
    s.set("num", std::string("-0012abc"));
    s.set("t", std::string("true"));
    s.set("blank", std::string(""));
    s.set("data", Bytes{1, 2, 3});

    struct BoolCase {
        const char* key;
        std::optional<bool> expected;
    };
    for (auto c :
         {BoolCase{"b", true}, BoolCase{"i", true}, BoolCase{"zero", false}, BoolCase{"d", true},
          BoolCase{"yes", true}, BoolCase{"no", false}, BoolCase{"num", true}, BoolCase{"t", true},
          BoolCase{"blank", false}, BoolCase{"data", std::nullopt}, BoolCase{"absent", std::nullopt}}) {
        EXPECT_EQ(s.readBool(c.key), c.expected) << c.key;
    }
    EXPECT_EQ(s.readInteger("d"), 2);
    EXPECT_EQ(s.readInteger("num"), -12);
    EXPECT_EQ(s.readInteger("no"), std::nullopt);
    EXPECT_EQ(s.readString("i"), "3");
    EXPECT_EQ(s.readString("d"), "2.75");
    EXPECT_EQ(s.readString("data"), std::nullopt);
    EXPECT_EQ(s.readData("data"), (Bytes{1, 2, 3}));
    EXPECT_EQ(s.readData("yes"), std::nullopt);
    // Present with any type is not the same as readable as this type.
    EXPECT_TRUE(s.contains("data"));
    EXPECT_FALSE(s.readBool("data").has_value());
    EXPECT_FALSE(s.boolForKey("absent"));
    EXPECT_EQ(s.integerForKey("absent"), 0);
}

TEST(Settings, EveryWritePersistsPrivatelyAndReloads) {
    TempDir dir;
    auto file = dir.path / "sundervale" / "settings.json";
    {
        Settings s(file);
        EXPECT_FALSE(s.contains("mode"));
        EXPECT_EQ(s.loadProblem(), "");
        ASSERT_TRUE(s.set("mode", std::string("extend")));
        ASSERT_TRUE(s.set("port", std::int64_t{9000}));
        ASSERT_TRUE(s.set("scale", 1.0));
        ASSERT_TRUE(s.set("blob", Bytes{0, 255}));
        ASSERT_TRUE(s.set("gone", true));
        ASSERT_TRUE(s.remove("gone"));
    }
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    Settings again(file);
    EXPECT_EQ(again.readString("mode"), "extend");
    EXPECT_EQ(again.value("port"), SettingValue(std::int64_t{9000}));
    // A double stays a double across a reload, even when it is whole.
    EXPECT_EQ(again.value("scale"), SettingValue(1.0));
    EXPECT_EQ(again.readData("blob"), (Bytes{0, 255}));
    EXPECT_FALSE(again.contains("gone"));
    // No temporary files are left behind.
    int entries = 0;
    for (auto& e : fs::directory_iterator(file.parent_path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST(Settings, CorruptFileIsMovedAsideAndNeverOverwritten) {
    TempDir dir;
    auto file = dir.path / "settings.json";
    { std::ofstream(file) << "{ \"mode\": \"extend\", oops"; }
    Settings s(file);
    EXPECT_FALSE(s.contains("mode"));
    ASSERT_TRUE(s.quarantinedFile().has_value());
    EXPECT_EQ(slurp(*s.quarantinedFile()), "{ \"mode\": \"extend\", oops");
    // What the user is told names both places.
    EXPECT_NE(s.loadProblem().find(file.string() + " was damaged"), std::string::npos) << s.loadProblem();
    EXPECT_NE(s.loadProblem().find("moved to " + s.quarantinedFile()->string()), std::string::npos);
    EXPECT_FALSE(s.unreadableFile().has_value());
    ASSERT_TRUE(s.set("mode", std::string("mirror")));
    EXPECT_EQ(slurp(*s.quarantinedFile()), "{ \"mode\": \"extend\", oops");
    Settings again(file);
    EXPECT_EQ(again.readString("mode"), "mirror");
}

// A file that exists but cannot be used is never written over: the store
// runs on the defaults, keeps its writes in memory and says why, naming the file.
TEST(Settings, AFileThatCannotBeReadIsLeftAsItIs) {
    const std::string stored = R"({"host": "10.1.2.3", "port": "9100", "setup.finished": true})";
    using Step = std::function<void(const fs::path& dir, const fs::path& file)>;
    struct Case {
        const char* name;
        // Makes the file, or what stands in its place.
        Step make;
        // Takes away from this thread what it would need to use it.
        Step restrict;
        std::string problem;
    };
    const Step writeStored = [&](const fs::path&, const fs::path& file) { std::ofstream(file) << stored; };
    const Case cases[] = {
        {"another user's file with mode 0600", writeStored,
         [](const fs::path& dir, const fs::path& file) {
             fs::permissions(file, isRoot() ? fs::perms(0600) : fs::perms::none);
             // The folder is writable to us: a new file could replace the old one.
             fs::permissions(dir, fs::perms(0777));
         },
         "cannot read the settings file"},
        {"a folder in place of the file",
         [&](const fs::path&, const fs::path& file) {
             fs::create_directory(file);
             std::ofstream(file / "keep") << stored;
         },
         [](const fs::path& dir, const fs::path&) { fs::permissions(dir, fs::perms(0777)); },
         "cannot read the settings file"},
        {"a damaged file in a folder we may not change",
         [](const fs::path&, const fs::path& file) { std::ofstream(file) << "{ \"host\": "; },
         [](const fs::path& dir, const fs::path& file) {
             fs::permissions(file, fs::perms(0644));
             fs::permissions(dir, isRoot() ? fs::perms(0755) : fs::perms(0555));
         },
         "is damaged and could not be moved aside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto file = dir.path / "settings.json";
        c.make(dir.path, file);
        auto before = snapshot(dir.path);
        c.restrict(dir.path, file);
        {
            AsAnotherUserIfRoot stranger;
            ASSERT_TRUE(stranger.ok()) << "cannot take another user's identity";
            Settings s(file);
            EXPECT_FALSE(s.contains("host"));
            EXPECT_EQ(s.unreadableFile(), file);
            EXPECT_FALSE(s.quarantinedFile().has_value());
            EXPECT_NE(s.loadProblem().find(c.problem), std::string::npos) << s.loadProblem();
            EXPECT_NE(s.loadProblem().find(file.string()), std::string::npos) << s.loadProblem();
            // What the update checker writes at launch: kept, in memory only.
            EXPECT_FALSE(s.set("updates.automatic.state.v1", Bytes{'{', '}'}));
            EXPECT_EQ(s.readData("updates.automatic.state.v1"), (Bytes{'{', '}'}));
            EXPECT_FALSE(s.set("port", std::string("9200")));
            EXPECT_EQ(s.readString("port"), "9200");
            EXPECT_FALSE(s.remove("port"));
        }
        fs::permissions(dir.path, fs::perms::owner_all);
        if (fs::is_regular_file(file)) fs::permissions(file, fs::perms(0600));
        EXPECT_EQ(snapshot(dir.path), before);
    }
}

// Values the store has no type for, or would write back otherwise, stay in
// the file as they were until their key is set or removed.
TEST(Settings, ValuesItCannotReadStayInTheFile) {
    TempDir dir;
    auto file = dir.path / "settings.json";
    const auto original = nlohmann::json::parse(R"({
        "host": ["10.0.0.1"], "lastTarget": {"kind": "wifi", "name": "Desk"}, "none": null,
        "badData": {"data": "%%%"}, "big": 18446744073709551615, "port": "9000", "scale": 1.5,
        "blob": {"data": "AAE="}, "laterKey": {"data": "AAE=", "more": [1, {"x": true}]}
    })");
    { std::ofstream(file) << original.dump(); }
    auto onDisk = [&] { return nlohmann::json::parse(slurp(file)); };
    Settings s(file);
    EXPECT_EQ(s.loadProblem(), "");
    EXPECT_FALSE(s.contains("host"));
    EXPECT_EQ(s.readDouble("big"), 18446744073709551615.0);
    ASSERT_TRUE(s.set("mode", std::string("extend")));
    auto expected = original;
    expected["mode"] = "extend";
    EXPECT_EQ(onDisk(), expected);
    EXPECT_EQ(onDisk()["big"].dump(), "18446744073709551615");

    // Assigning or removing a key is the user's word on it.
    ASSERT_TRUE(s.set("host", std::string("10.0.0.2")));
    ASSERT_TRUE(s.remove("lastTarget"));
    ASSERT_TRUE(s.set("big", std::int64_t{7}));
    ASSERT_TRUE(s.remove("none"));
    expected["host"] = "10.0.0.2";
    expected["big"] = 7;
    expected.erase("lastTarget");
    expected.erase("none");
    EXPECT_EQ(onDisk(), expected);
    Settings again(file);
    EXPECT_EQ(again.readString("host"), "10.0.0.2");
    EXPECT_FALSE(again.contains("lastTarget"));
}

// An array is valid JSON but has no keys, so the whole file is set aside. In the second file the
// root is an object, so only the unusable members are dropped: the nested object, the null and the
// data that is not Base64. The key "ok" survives.
TEST(Settings, NonObjectRootAndOddValuesAreHandled) {
    TempDir dir;
    auto file = dir.path / "settings.json";
    { std::ofstream(file) << "[1,2]"; }
    Settings s(file);
    EXPECT_TRUE(s.quarantinedFile().has_value());
    { std::ofstream(file) << R"({"ok": 1, "nested": {"a": 1}, "null": null, "badData": {"data": "%%%"}})"; }
    Settings t(file);
    EXPECT_TRUE(t.contains("ok"));
    EXPECT_FALSE(t.contains("nested"));
    EXPECT_FALSE(t.contains("null"));
    EXPECT_FALSE(t.contains("badData"));
}

TEST(Settings, ReadsFromManyThreadsWhileWriting) {
    Settings s;
    // Set before the readers start, so from then on a read without a value can only mean that a
    // write exposed a half-made state.
    s.set("n", std::int64_t{0});
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop)
                if (!s.readInteger("n")) ++bad;
        });
    for (int i = 0; i < 2000; ++i) s.set("n", std::int64_t{i});
    // The readers loop until they see this flag, so it has to be set before the joins or they
    // would never return.
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(s.readInteger("n"), 1999);
}

// A write held on its way to the disk (a slow fsync, say): readers on other
// threads get their answer at once, and a second write reaches the file after
// the first.
TEST(Settings, ReadersNeverWaitForAWriteToReachTheDisk) {
    TempDir dir;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false;
    std::vector<std::string> written;
    auto writer = [&](const fs::path& file, std::string_view contents) {
        std::unique_lock lock(mutex);
        if (!held) {
            held = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }
        written.emplace_back(contents);
        return writeFileAtomically(file, contents, 0600);
    };
    auto release = [&] {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    };
    Settings s(dir.path / "settings.json", writer);
    std::future<bool> first, read, second;
    // Whatever fails below, the held write is let go before the futures wait.
    struct Releaser {
        std::function<void()> fn;
        ~Releaser() { fn(); }
    } releaser{release};
    first = std::async(std::launch::async, [&] { return s.set("diagnosticLogging", true); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return held; }));
    }
    read = std::async(std::launch::async, [&] { return s.boolForKey("diagnosticLogging"); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "a reader waited for the disk";
    EXPECT_TRUE(read.get());
    second = std::async(std::launch::async, [&] { return s.set("mode", std::string("mirror")); });
    release();
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].find("mirror"), std::string::npos);
    EXPECT_NE(written[1].find("mirror"), std::string::npos);
    Settings reloaded(dir.path / "settings.json");
    EXPECT_EQ(reloaded.readString("mode"), "mirror");
    EXPECT_EQ(reloaded.readBool("diagnosticLogging"), true);
}

TEST(Settings, DefaultPathFollowsXdgConfigHome) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
    EXPECT_EQ(Settings::defaultPath(), fs::path("/tmp/xdg-test/sundervale/settings.json"));
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}
