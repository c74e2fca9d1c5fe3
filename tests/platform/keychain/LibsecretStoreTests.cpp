// The Secret Service backend against a real gnome-keyring on a private bus.

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <stdlib.h>

#include <filesystem>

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

// Another program of the user may store an item with our attributes and any
// content type; its value is read byte for byte.
TEST_F(LibsecretStoreTest, AValueAnotherProgramStoredIsReadByteForByte) {
    SecretSchema schema{};
    schema.name = "com.hollowick.sundervale.GenericPassword";
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[2] = {"label", SECRET_SCHEMA_ATTRIBUTE_STRING};
    struct Case {
        const char* account;
        std::string value;
        const char* contentType;
    };
    const Case cases[] = {
        {"text", "hello", "text/plain"},
        {"empty", "", "text/plain"},
        {"binary", std::string("\0\xff\x80x", 4), "application/x-other"},
    };
    LibsecretStore store;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("service"), service.data());
        g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(c.account));
        SecretValue* value = secret_value_new(c.value.data(), gssize(c.value.size()), c.contentType);
        GError* error = nullptr;
        bool stored = secret_service_store_sync(nullptr, &schema, attributes, SECRET_COLLECTION_DEFAULT,
                                                "other", value, nullptr, &error);
        secret_value_unref(value);
        g_hash_table_unref(attributes);
        if (error) g_error_free(error);
        ASSERT_TRUE(stored);
        EXPECT_EQ(store.readData(service, c.account), bytesOf(c.value));
    }
}

}  // namespace
}  // namespace sv::keychain
