// The behaviour every SecretStore shares (run against the file store and the
// in-memory fake), and what only the file store promises on disk.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/keychain/FileSecretStore.h"
#include "platform/keychain/MemorySecretStore.h"
#include "support/Hex.h"

namespace sv::keychain {
namespace {

namespace fs = std::filesystem;
using sv::testing::bytesOf;

// Each test works in a fresh directory of its own, so items written by one test are never seen by
// another. Declare it before the stores that use it: locals are destroyed in reverse order, so the
// folder is removed last.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp replaces the X's in place, so the template has to be a writable array rather
        // than a pointer to a literal.
        char templ[] = "/tmp/sv-keychain-XXXXXX";
        path = mkdtemp(templ);
    }
    ~TempDir() {
        // The error_code overload reports a failed removal instead of throwing, as an exception
        // leaving a destructor would end the whole test binary.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

unsigned modeOf(const fs::path& p) {
    struct stat st{};
    // lstat looks at the entry itself, so a link at the path would show its own mode and not that
    // of its target.
    lstat(p.c_str(), &st);
    // Drops the file type bits and keeps the permissions with setuid, setgid and sticky: a regular
    // file's 0100600 becomes 0600.
    return st.st_mode & 07777;
}

// The contract of the three operations, for any backend.
void checkContract(SecretStore& store) {
    // The store passed in must not yet hold this item, as the first check expects it to be absent.
    EXPECT_EQ(store.readData("svc", "acct"), std::nullopt);
    EXPECT_NO_THROW(store.deleteItem("svc", "acct"));  // absent: success

    store.writeData(bytesOf("first"), "svc", "acct", "label one");
    EXPECT_EQ(store.readData("svc", "acct"), bytesOf("first"));
    // A second write to the same pair replaces the value; it neither fails nor leaves the old
    // bytes readable.
    store.writeData(bytesOf("second"), "svc", "acct", "label two");
    EXPECT_EQ(store.readData("svc", "acct"), bytesOf("second"));

    // Service and account both name the item.
    store.writeData(bytesOf("other account"), "svc", "acct2", "x");
    store.writeData(bytesOf("other service"), "svc2", "acct", "x");
    // Reads come after all three writes: a backend that keyed on only one of the two names would
    // have overwritten "second" by now.
    EXPECT_EQ(store.readData("svc", "acct"), bytesOf("second"));
    EXPECT_EQ(store.readData("svc", "acct2"), bytesOf("other account"));
    EXPECT_EQ(store.readData("svc2", "acct"), bytesOf("other service"));

    // Raw bytes, including zeros and an empty item.
    std::vector<std::uint8_t> binary = {0, 1, 0, 255, 0};
    // Zeros at the start, middle and end catch a backend that treats the value as a C string,
    // which would cut this one to nothing.
    store.writeData(binary, "svc", "binary", "b");
    EXPECT_EQ(store.readData("svc", "binary"), binary);
    store.writeData({}, "svc", "empty", "e");
    // An empty item is not an absent one: the read gives an optional holding an empty vector, not
    // nullopt.
    EXPECT_EQ(store.readData("svc", "empty"), std::vector<std::uint8_t>{});

    store.deleteItem("svc", "acct");
    EXPECT_EQ(store.readData("svc", "acct"), std::nullopt);
    // The deletion must match on both names, so the other account under the same service survives.
    EXPECT_EQ(store.readData("svc", "acct2"), bytesOf("other account"));
}

TEST(MemorySecretStoreTest, FollowsTheContract) {
    MemorySecretStore store;
    checkContract(store);
}

TEST(MemorySecretStoreTest, InjectedFailuresCarryTheirStatus) {
    MemorySecretStore store;
    store.failWith(MemorySecretStore::Operation::write, status::interactionNotAllowed);
    try {
        store.writeData(bytesOf("x"), "s", "a", "l");
        // Reached only when the write did not throw. FAIL returns from the test, so the lines
        // below run only after the expected exception.
        FAIL() << "write should fail";
    } catch (const KeychainError& e) {
        EXPECT_EQ(e.status(), status::interactionNotAllowed);
    }
    // Setting the status back to success lifts the injected failure, and the same write now goes
    // through.
    store.failWith(MemorySecretStore::Operation::write, status::success);
    store.writeData(bytesOf("x"), "s", "a", "l");
    EXPECT_EQ(store.label("s", "a"), "l");
    EXPECT_EQ(store.itemCount("s"), 1u);
    // Two writes were tried but the count is 1, so a failed write is not counted.
    EXPECT_EQ(store.writeCount(), 1u);
}

TEST(FileSecretStoreTest, FollowsTheContract) {
    TempDir dir;
    // Neither of the two folder levels exists yet, so the first write has to create both.
    FileSecretStore store(dir.path / "nested" / "secrets");
    checkContract(store);
}

TEST(FileSecretStoreTest, FolderIsPrivateFilesAre0600AndNamedByHash) {
    TempDir dir;
    auto folder = dir.path / "secrets";
    FileSecretStore store(folder);
    // This read has to come before the first write, which creates the folder and would hide a read
    // that creates it too.
    EXPECT_EQ(store.readData("svc", "acct"), std::nullopt);
    EXPECT_FALSE(fs::exists(folder)) << "reading must not create anything";
    store.writeData(bytesOf("key"), "svc", "acct", "the label");
    EXPECT_EQ(modeOf(folder), 0700u);
    auto file = store.itemPath("svc", "acct");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(file.filename().string().size(), 64u);
    EXPECT_EQ(file.filename().string().find("svc"), std::string::npos);
    EXPECT_EQ(store.readLabel("svc", "acct"), "the label");
    store.writeData(bytesOf("key2"), "svc", "acct", "new label");
    EXPECT_EQ(store.readLabel("svc", "acct"), "new label");
    // Exactly one file per item, no temporary left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    // The separator matters: ("ab","c") and ("a","bc") are different items.
    EXPECT_NE(store.itemPath("ab", "c"), store.itemPath("a", "bc"));
}

TEST(FileSecretStoreTest, TightensALooseExistingFolder) {
    TempDir dir;
    auto folder = dir.path / "secrets";
    fs::create_directory(folder);
    // Sets the mode explicitly, as the one create_directory gives depends on the umask of whoever
    // runs the tests.
    chmod(folder.c_str(), 0755);
    FileSecretStore store(folder);
    store.writeData(bytesOf("key"), "svc", "acct", "l");
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(FileSecretStoreTest, NeverFollowsALinkAtTheItemPath) {
    TempDir dir;
    FileSecretStore store(dir.path / "secrets");
    store.writeData(bytesOf("key"), "svc", "acct", "l");
    auto file = store.itemPath("svc", "acct");
    auto victim = dir.path / "victim";
    { std::ofstream(victim) << "precious"; }
    // create_symlink fails when the name is taken, so the real item file has to go first.
    fs::remove(file);
    fs::create_symlink(victim, file);
    try {
        (void)store.readData("svc", "acct");
        FAIL() << "a link must not be read";
    } catch (const KeychainError& e) {
        // Any nonzero status will do: what is fixed here is that the read fails, not which error
        // it gives.
        EXPECT_NE(e.status(), 0);
    }
    // Writing replaces the link itself; the target is untouched.
    store.writeData(bytesOf("new"), "svc", "acct", "l");
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(store.readData("svc", "acct"), bytesOf("new"));
    std::ifstream in(victim);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "precious");
}

TEST(FileSecretStoreTest, DamagedOrMisplacedRecordsAreDecodeErrors) {
    TempDir dir;
    FileSecretStore store(dir.path / "secrets");
    store.writeData(bytesOf("key-a"), "svc", "a", "l");
    store.writeData(bytesOf("key-b"), "svc", "b", "l");
    auto expectDecode = [&](std::string_view account) {
        try {
            (void)store.readData("svc", account);
            ADD_FAILURE() << "expected a decode error";
        } catch (const KeychainError& e) {
            EXPECT_EQ(e.status(), status::decode);
        }
    };
    // Item b's file copied over item a's name is not served as a's key.
    fs::copy_file(store.itemPath("svc", "b"), store.itemPath("svc", "a"), fs::copy_options::overwrite_existing);
    // The copied file is a whole, undamaged record, so it can only be refused because its content
    // does not belong to the account asked for.
    expectDecode("a");
    // A truncated record.
    fs::resize_file(store.itemPath("svc", "b"), 10);
    expectDecode("b");
    // Deleting a damaged item still works.
    store.deleteItem("svc", "b");
    // Deletion must not depend on decoding the record first, or a damaged item could never be
    // cleared.
    EXPECT_EQ(store.readData("svc", "b"), std::nullopt);
}

// While it lives, no Secret Service answers: the session bus is a socket
// that does not exist.
struct NoSecretService {
    // Stays empty when the variable was not set at all, so the destructor can tell "unset it
    // again" from "restore this value".
    std::optional<std::string> saved;
    explicit NoSecretService(const fs::path& dir) {
        if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved = a;
        // Changes the environment of the whole process, so this object must be built before the
        // factory is called.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    }
    ~NoSecretService() {
        if (saved)
            setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
};

TEST(SecretStoreFactoryTest, FallsBackToTheFileStoreWithoutASecretService) {
    TempDir dir;
    NoSecretService none(dir.path);
    auto store = makeDefaultSecretStore(dir.path / "fallback");
    auto* file = dynamic_cast<FileSecretStore*>(store.get());
    // Has to be an ASSERT, as the pointer is dereferenced right below.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->folder(), dir.path / "fallback");
    EXPECT_FALSE(file->holdsItems());
}

// A launch without the Secret Service that was used before must not make a
// second identity in the file store: every operation fails, clearly.
TEST(SecretStoreFactoryTest, AStoreOnceInTheSecretServiceNeverFallsBackToTheFileStore) {
    TempDir dir;
    auto folder = dir.path / "fallback";
    // An ofstream does not create folders, so this has to exist before the marker is written. The
    // marker stays empty: its presence alone carries the choice.
    fs::create_directories(folder);
    { std::ofstream(secretServiceChoiceMarker(folder)); }
    NoSecretService none(dir.path);
    auto store = makeDefaultSecretStore(folder);
    ASSERT_EQ(dynamic_cast<FileSecretStore*>(store.get()), nullptr);
    auto statusOf = [](auto&& op) {
        try {
            op();
        } catch (const KeychainError& e) {
            return e.status();
        }
        // Reached when the operation did not throw, so one that wrongly succeeds shows up as a
        // mismatch in the checks below.
        return status::success;
    };
    EXPECT_EQ(statusOf([&] { store->readData("svc", "acct"); }), status::notAvailable);
    EXPECT_EQ(statusOf([&] { store->writeData(bytesOf("k"), "svc", "acct", "l"); }), status::notAvailable);
    EXPECT_EQ(statusOf([&] { store->deleteItem("svc", "acct"); }), status::notAvailable);
    // A new store on the same folder finds no items: the refused write left nothing behind, and
    // the marker does not count as an item.
    EXPECT_FALSE(FileSecretStore(folder).holdsItems());
}

TEST(SecretStoreFactoryTest, AFileStoreThatHoldsItemsKeepsBeingUsed) {
    TempDir dir;
    auto folder = dir.path / "fallback";
    // The temporary store is gone after this statement, so the factory can only learn of the item
    // from the disk.
    FileSecretStore(folder).writeData(bytesOf("identity"), "svc", "acct", "l");
    NoSecretService none(dir.path);
    auto store = makeDefaultSecretStore(folder);
    ASSERT_NE(dynamic_cast<FileSecretStore*>(store.get()), nullptr);
    EXPECT_EQ(store->readData("svc", "acct"), bytesOf("identity"));
}

}  // namespace
}  // namespace sv::keychain
