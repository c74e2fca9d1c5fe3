// The Secret Service backend with its keyring locked: every operation answers
// at once with the locked status instead of raising an unlock prompt. A binary
// of its own, as the keyring of a test binary stays locked once locked.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <libsecret/secret.h>

#include "dbus/PrivateSecretService.h"
#include "platform/keychain/LibsecretStore.h"
#include "support/Hex.h"

namespace sv::keychain {
namespace {

using sv::testing::bytesOf;

// Locks the default collection of the private service; no prompt is needed
// for that.
bool lockDefaultCollection(std::string& why) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        why = error ? error->message : "no service";
        if (error) g_error_free(error);
        return false;
    }
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    bool locked = false;
    if (collection) {
        GList objects{collection, nullptr, nullptr};
        secret_service_lock_sync(service, &objects, nullptr, nullptr, &error);
        locked = !error && secret_collection_get_locked(collection);
        g_object_unref(collection);
    }
    if (error) {
        why = error->message;
        g_error_free(error);
    } else if (!locked) {
        why = "the default collection did not lock";
    }
    g_object_unref(service);
    return locked;
}

// The status the operation ends with, or `hung` when it has not answered
// within a generous deadline (as a prompt waiting for a person would).
constexpr std::int32_t hung = 1;
template <class F>
std::int32_t statusOf(F op) {
    auto result = std::async(std::launch::async, [op] {
        try {
            op();
        } catch (const KeychainError& e) {
            return e.status();
        }
        return status::success;
    });
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return hung;
    return result.get();
}

TEST(LockedKeyringTest, EveryOperationReportsTheLockWithoutPrompting) {
    SV_REQUIRE_SECRET_SERVICE();
    const std::string service = "com.hollowick.sundervale.test.locked";
    LibsecretStore store;
    store.writeData(bytesOf("stored"), service, "existing", "l");
    std::string why;
    ASSERT_TRUE(lockDefaultCollection(why)) << why;

    EXPECT_EQ(statusOf([&] { store.readData(service, "existing"); }), status::interactionNotAllowed);
    EXPECT_EQ(statusOf([&] { store.writeData(bytesOf("k"), service, "existing", "l"); }),
              status::interactionNotAllowed);
    EXPECT_EQ(statusOf([&] { store.writeData(bytesOf("k"), service, "new", "l"); }), status::interactionNotAllowed);
    EXPECT_EQ(statusOf([&] { store.deleteItem(service, "existing"); }), status::interactionNotAllowed);
}

}  // namespace
}  // namespace sv::keychain
