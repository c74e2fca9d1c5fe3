// The identity item, the pairing items, the random source and the error texts.

#include <gtest/gtest.h>

#include <set>

#include "platform/crypto/CryptoError.h"
#include "platform/keychain/MemorySecretStore.h"
#include "securechannel/PairingStore.h"
#include "securechannel/SecureChannelError.h"
#include "securechannel/SecureData.h"
#include "securechannel/SecureIdentity.h"
#include "support/Hex.h"

namespace sv::securechannel {
namespace {

using keychain::MemorySecretStore;
using sv::testing::bytesOf;

// The write count is what tells creation from reuse: the first call finds the store empty and
// writes one 32-byte item, and the second must find that item and leave the count at 1.
TEST(SecureIdentityTest, FirstRunCreatesOneItemAndLaterRunsReuseIt) {
    MemorySecretStore store;
    Keychain keychain(store);
    auto first = SecureIdentity::loadOrCreate(keychain);
    EXPECT_EQ(store.writeCount(), 1u);
    EXPECT_EQ(store.label(identityService, identityAccount), "Sundervale device identity");
    auto stored = store.readData(identityService, identityAccount);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 32u);

    // Equal public keys show that the second identity came from the stored bytes, since a freshly
    // generated one would differ.
    auto second = SecureIdentity::loadOrCreate(keychain);
    EXPECT_EQ(store.writeCount(), 1u) << "loading must not write";
    EXPECT_EQ(second.publicKey(), first.publicKey());
}

// The sizes sit on both sides of the valid 32, and 0 covers an item that exists but is empty,
// which must not be mistaken for a first run. Overwriting a damaged item would silently give the
// device a new identity, so loading has to throw instead.
TEST(SecureIdentityTest, AStoredItemOfTheWrongSizeFailsAndIsKept) {
    for (std::size_t size : {0u, 31u, 33u}) {
        MemorySecretStore store;
        Keychain keychain(store);
        std::vector<std::uint8_t> bad(size, 7);
        store.writeData(bad, identityService, identityAccount, "x");
        EXPECT_THROW(SecureIdentity::loadOrCreate(keychain), crypto::CryptoError) << size;
        EXPECT_EQ(store.readData(identityService, identityAccount), bad) << size;
        // The single write is the test's own writeData above, so loading added none.
        EXPECT_EQ(store.writeCount(), 1u);
    }
}

TEST(SecureIdentityTest, KeychainFailuresBecomeKeychainErrors) {
    MemorySecretStore store;
    Keychain keychain(store);
    store.failWith(MemorySecretStore::Operation::read, -25308);
    try {
        SecureIdentity::loadOrCreate(keychain);
        // Reached only if loading returned normally despite the failing read.
        FAIL();
    } catch (const SecureChannelError& e) {
        EXPECT_EQ(e, SecureChannelError::keychain(-25308));
    }
    // A failed write discards the new key: nothing is stored, the next load makes another.
    store.failWith(MemorySecretStore::Operation::read, 0);
    // With the read status back at 0, loading sees that no item exists, makes a key and gets as
    // far as the write, which now fails. The check on the store below also needs reads to work
    // again.
    store.failWith(MemorySecretStore::Operation::write, -36);
    EXPECT_THROW(SecureIdentity::loadOrCreate(keychain), SecureChannelError);
    EXPECT_EQ(store.readData(identityService, identityAccount), std::nullopt);
}

TEST(PairingStoreTest, OneItemPerDeviceNamedByTheHashOfItsKey) {
    MemorySecretStore store;
    Keychain keychain(store);
    PairingStore pairings(keychain);
    std::vector<std::uint8_t> deviceA(32, 0xa1), deviceB(32, 0xb2);
    crypto::SymmetricKey key1(std::vector<std::uint8_t>(32, 1)), key2(std::vector<std::uint8_t>(32, 2));

    // Both devices get the same key, so two separate items can only come from the differing device
    // keys.
    pairings.save(key1, deviceA, "Ann's iPhone");
    pairings.save(key1, deviceB, "  Bob / iPad \u2014 \U0001F600");
    EXPECT_EQ(store.itemCount(pairingService), 2u);
    auto accountA = PairingStore::account(deviceA);
    EXPECT_EQ(accountA, sha256Hex(deviceA));
    EXPECT_EQ(accountA.size(), 64u);
    EXPECT_NE(accountA, PairingStore::account(deviceB));
    // The name is kept exactly as the device sent it.
    EXPECT_EQ(store.label(pairingService, PairingStore::account(deviceB)),
              "Sundervale pairing:   Bob / iPad \u2014 \U0001F600");

    // Saving for a known device replaces both the key and the label under the same account, so the
    // count stays at 2.
    pairings.save(key2, deviceA, "Ann's renamed iPhone");
    EXPECT_EQ(store.itemCount(pairingService), 2u);
    EXPECT_EQ(keychain.readData(pairingService, accountA), std::vector<std::uint8_t>(32, 2));
    EXPECT_EQ(store.label(pairingService, accountA), "Sundervale pairing: Ann's renamed iPhone");
}

TEST(PairingStoreTest, DeletingAnAbsentPairingSucceeds) {
    MemorySecretStore store;
    Keychain keychain(store);
    EXPECT_NO_THROW(keychain.deleteItem(pairingService, sha256Hex(std::vector<std::uint8_t>(32, 3))));
    // Only absence is forgiven: a status reported by the store itself must still surface as an
    // exception.
    store.failWith(MemorySecretStore::Operation::remove, -25291);
    EXPECT_THROW(keychain.deleteItem(pairingService, "x"), SecureChannelError);
}

TEST(SecureDataTest, Sha256HexAndRandomBytes) {
    EXPECT_EQ(sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A set drops duplicates, so four entries at the end mean that all four draws differed.
    std::set<std::vector<std::uint8_t>> seen;
    for (int i = 0; i < 4; ++i) {
        auto bytes = SecureRandom::bytes(32);
        EXPECT_EQ(bytes.size(), 32u);
        seen.insert(bytes);
    }
    EXPECT_EQ(seen.size(), 4u);
    // A request for zero bytes is valid and gives an empty result, not an error.
    EXPECT_TRUE(SecureRandom::bytes(0).empty());
}

TEST(SecureChannelErrorTest, DescriptionsCarryTheirPayload) {
    // The expected sequence number in the first case is 2^64 - 2, too large for a signed 64-bit
    // integer: formatted as signed it would print as -2, so the text also checks that the full
    // unsigned range survives.
    struct Case {
        SecureChannelError error;
        const char* text;
    } cases[] = {
        {SecureChannelError::unexpectedSequence(18446744073709551614ull, 3),
         "Secure frame sequence mismatch (expected 18446744073709551614, received 3)."},
        {SecureChannelError::keychain(-25300), "Keyring operation failed (-25300)."},
        {SecureChannelError::randomGeneration(-1), "Secure random generation failed (-1)."},
        {SecureChannelError::invalidFrame(), "The secure frame is invalid."},
        {SecureChannelError::authenticationFailed(), "The peer could not be authenticated."},
        {SecureChannelError::sequenceExhausted(),
         "The secure channel has used up its frame sequence numbers."},
    };
    // The member, what() and the free function must agree, so callers may use whichever fits the
    // type they caught.
    for (auto& c : cases) {
        EXPECT_EQ(c.error.localizedDescription(), c.text);
        EXPECT_STREQ(c.error.what(), c.text);
        EXPECT_EQ(localizedDescription(c.error), c.text);
    }
    // The free function also takes errors of the lower layers: a keychain status gets the same
    // wording as SecureChannelError::keychain, and a CryptoError keeps its own text.
    EXPECT_EQ(localizedDescription(keychain::KeychainError(-36)), "Keyring operation failed (-36).");
    EXPECT_EQ(localizedDescription(crypto::CryptoError("The key agreement failed.")),
              "The key agreement failed.");
}

}  // namespace
}  // namespace sv::securechannel
