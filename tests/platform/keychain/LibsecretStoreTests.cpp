// The Secret Service backend against a real gnome-keyring on a private bus.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdlib.h>

#include "dbus/PrivateSecretService.h"
#include "platform/keychain/FileSecretStore.h"
#include "platform/keychain/LibsecretStore.h"
#include "support/Hex.h"

namespace sv::keychain {
namespace {

using sv::testing::bytesOf;

class LibsecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override { SV_REQUIRE_SECRET_SERVICE(); }
    // Each test uses its own service name: the keyring lives for the whole binary.
    std::string service = std::string("com.hollowick.sundervale.test.") +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char templ[] = "/tmp/sv-keychain-XXXXXX";
        path = mkdtemp(templ);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

TEST_F(LibsecretStoreTest, FactoryPicksTheSecretServiceAndNotesTheChoice) {
    TempDir dir;
    auto folder = dir.path / "fallback";
    auto store = makeDefaultSecretStore(folder);
    EXPECT_NE(dynamic_cast<LibsecretStore*>(store.get()), nullptr);
    EXPECT_TRUE(std::filesystem::exists(secretServiceChoiceMarker(folder)));
    EXPECT_FALSE(FileSecretStore(folder).holdsItems());
}

// The identity in the file store is the one the devices were paired with.
TEST_F(LibsecretStoreTest, FactoryKeepsAFileStoreThatHoldsItemsWhenTheSecretServiceAnswers) {
    TempDir dir;
    auto folder = dir.path / "fallback";
    FileSecretStore(folder).writeData(bytesOf("identity"), service, "acct", "l");
    auto store = makeDefaultSecretStore(folder);
    ASSERT_NE(dynamic_cast<FileSecretStore*>(store.get()), nullptr);
    EXPECT_EQ(store->readData(service, "acct"), bytesOf("identity"));
}

TEST_F(LibsecretStoreTest, ReadWriteUpdateDelete) {
    LibsecretStore store;
    EXPECT_EQ(store.readData(service, "acct"), std::nullopt);
    EXPECT_NO_THROW(store.deleteItem(service, "acct"));

    std::vector<std::uint8_t> key = {0, 1, 2, 0, 255, 128, 0};
    store.writeData(key, service, "acct", "Sundervale pairing: Ann's iPad");
    EXPECT_EQ(store.readData(service, "acct"), key);
    EXPECT_EQ(store.label(service, "acct"), "Sundervale pairing: Ann's iPad");

    // Replacing data and label keeps exactly one item (the label is an
    // attribute too, so a naive store would add a second one).
    store.writeData(bytesOf("replacement"), service, "acct", "Sundervale pairing: renamed");
    EXPECT_EQ(store.readData(service, "acct"), bytesOf("replacement"));
    EXPECT_EQ(store.label(service, "acct"), "Sundervale pairing: renamed");
    EXPECT_EQ(store.itemCount(service, "acct"), 1u);

    store.writeData(bytesOf("other"), service, "acct2", "x");
    store.deleteItem(service, "acct");
    EXPECT_EQ(store.readData(service, "acct"), std::nullopt);
    EXPECT_EQ(store.readData(service, "acct2"), bytesOf("other"));
    EXPECT_NO_THROW(store.deleteItem(service, "acct"));
}

TEST_F(LibsecretStoreTest, ServiceAndAccountAreMatchedExactly) {
    LibsecretStore store;
    store.writeData(bytesOf("a"), service, "acct", "l");
    EXPECT_EQ(store.readData(service, "acc"), std::nullopt);
    EXPECT_EQ(store.readData(service + "x", "acct"), std::nullopt);
    EXPECT_EQ(store.readData(service, "acct"), bytesOf("a"));
}

}  // namespace
}  // namespace sv::keychain
