/*
 * Checks how settings convert between types, how they persist, and how they behave under
 * concurrent use. Persistence tests write through one Settings object and open a second on the
 * same path, so the second can only know what reached the file. Damaged files are planted before
 * an object is opened, to show what is set aside and what is skipped. The threaded tests cover
 * readers running against a writer, and a write held up inside an injected writer function.
 */
#include "core/Settings.h"

#include <gtest/gtest.h>

#include "core/FileUtil.h"

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

// The mask keeps the set-id and sticky bits as well as the permissions, so a stray special bit
// fails the comparison too. If stat fails, the zeroed struct yields mode 0, which matches no
// expected value.
unsigned modeOf(const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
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
    // False and no value are different answers: a blank string reads as false, while raw data and
    // an absent key cannot be read as a bool at all. Strings tolerate leading spaces and any case,
    // as "  YES" shows, and "-0012abc" is true because its number is not zero.
    for (auto c : {BoolCase{"b", true}, BoolCase{"i", true}, BoolCase{"zero", false}, BoolCase{"d", true},
                   BoolCase{"yes", true}, BoolCase{"no", false}, BoolCase{"num", true}, BoolCase{"t", true},
                   BoolCase{"blank", false}, BoolCase{"data", std::nullopt}, BoolCase{"absent", std::nullopt}}) {
        EXPECT_EQ(s.readBool(c.key), c.expected) << c.key;
    }
    // 2.75 is cut to 2, not rounded to 3. "-0012abc" gives its sign and leading digits, -12, and
    // stops at the first letter; "no" has no digits, so there is no value.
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
    // These two getters turn an absent key into false or 0; a caller who must tell the difference
    // needs contains or the optional reads.
    EXPECT_FALSE(s.boolForKey("absent"));
    EXPECT_EQ(s.integerForKey("absent"), 0);
}

TEST(Settings, EveryWritePersistsPrivatelyAndReloads) {
    TempDir dir;
    // The "sundervale" folder does not exist yet, so the first write has to create it, and with
    // mode 0700.
    auto file = dir.path / "sundervale" / "settings.json";
    {
        // The scope destroys this object before the file is examined and reopened.
        Settings s(file);
        EXPECT_FALSE(s.contains("mode"));
        ASSERT_TRUE(s.set("mode", std::string("extend")));
        ASSERT_TRUE(s.set("port", std::int64_t{9000}));
        ASSERT_TRUE(s.set("scale", 1.0));
        // The bytes 0 and 255 are not printable text, so they show that binary data survives the
        // JSON file.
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
    // Expects the settings file to be alone in its folder after six changes.
    for (auto& e : fs::directory_iterator(file.parent_path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

// The text breaks off inside the object. It must be kept byte for byte in the quarantined file,
// also after a later write has created a fresh settings file at the original path.
TEST(Settings, CorruptFileIsMovedAsideAndNeverOverwritten) {
    TempDir dir;
    auto file = dir.path / "settings.json";
    { std::ofstream(file) << "{ \"mode\": \"extend\", oops"; }
    Settings s(file);
    EXPECT_FALSE(s.contains("mode"));
    ASSERT_TRUE(s.quarantinedFile().has_value());
    EXPECT_EQ(slurp(*s.quarantinedFile()), "{ \"mode\": \"extend\", oops");
    ASSERT_TRUE(s.set("mode", std::string("mirror")));
    EXPECT_EQ(slurp(*s.quarantinedFile()), "{ \"mode\": \"extend\", oops");
    Settings again(file);
    EXPECT_EQ(again.readString("mode"), "mirror");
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
    // Only the first call blocks; later ones pass straight through. Contents are recorded after
    // the wait and under the mutex, so the list shows the order in which writes go on to the disk.
    auto writer = [&](const fs::path& file, std::string_view contents) {
        std::unique_lock lock(mutex);
        if (!held) {
            held = true;
            changed.notify_all();
            // Waiting gives up the mutex, which lets the test see that the write is held and lets
            // release take the lock. The predicate covers spurious wake-ups and a release that
            // came first.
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
    // Declared before the releaser, so destroyed after it. A future from std::async blocks in its
    // destructor, and an early return from a failed assertion would hang if the held write were
    // not freed first.
    std::future<bool> first, read, second;
    // Whatever fails below, the held write is let go before the futures wait.
    struct Releaser {
        std::function<void()> fn;
        ~Releaser() { fn(); }
    } releaser{release};
    first = std::async(std::launch::async, [&] { return s.set("diagnosticLogging", true); });
    {
        std::unique_lock lock(mutex);
        // Goes on only when the first write is stuck inside the writer, so the read below really
        // happens during a pending write.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return held; }));
    }
    read = std::async(std::launch::async, [&] { return s.boolForKey("diagnosticLogging"); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "a reader waited for the disk";
    // The new value must already be visible in memory although its write has not finished.
    EXPECT_TRUE(read.get());
    // Whether this set starts before or after the release takes effect, its write has to come
    // second.
    second = std::async(std::launch::async, [&] { return s.set("mode", std::string("mirror")); });
    release();
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    ASSERT_EQ(written.size(), 2u);
    // Each write carries the full settings as they stood: the first lacks "mirror", and the second
    // adds it while keeping the logging flag, as the reload confirms.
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
    // The pointer is only tested for null here; the saved copy supplies the text, because setenv
    // may have invalidated the original.
    if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
}
