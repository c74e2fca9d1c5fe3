/*
 * Seals and opens messages with ChaCha20-Poly1305 through OpenSSL's EVP interface. The constructor
 * binds the cipher to a context once; each seal or open then restarts that context with the stored
 * key, the caller's nonce and a direction. Both feed the associated data first, then the text, and
 * finish with the tag. Since all calls share the context, they must not overlap.
 */
#include "platform/crypto/ChaChaPoly.h"

#include <climits>
#include <cstring>
#include <openssl/err.h>

#include "platform/crypto/CryptoError.h"
#include "platform/crypto/OpenSslHandles.h"
#include "platform/crypto/SecureBytes.h"

namespace sv::crypto {

struct ChaChaPoly::Impl {
    std::array<std::uint8_t, keySize> key{};
    detail::CipherPtr cipher;  // fetched once: a per-call fetch costs a lock and a lookup
    detail::CipherCtxPtr ctx;
    // Also runs when the ChaChaPoly constructor throws after copying the key, because impl_ is
    // already built by then.
    ~Impl() { cleanse(key); }
};

namespace {
// EVP updates take an int length; frames can be larger in principle.
bool update(EVP_CIPHER_CTX* ctx, std::uint8_t* out, const std::uint8_t* in, std::size_t size) {
    while (size > 0) {
        // Chunks are at most 1 GiB so that the length fits an int: 2.5 GiB takes three passes. A
        // size of 0 makes no call, so an empty span's null pointer never reaches OpenSSL.
        int chunk = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
        int written = 0;
        if (EVP_CipherUpdate(ctx, out, &written, in, chunk) != 1 || written != chunk) return false;
        // A null out marks associated data, which is authenticated but yields no output.
        if (out) out += chunk;
        in += chunk;
        size -= static_cast<std::size_t>(chunk);
    }
    return true;
}

// Accepts identical or fully disjoint buffers of equal size. With 16 bytes at 100, an output at
// 100 or 116 passes, but one at 108 would overwrite input not yet read.
bool validAlias(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    if (in.size() != out.size()) return false;
    if (in.empty() || in.data() == out.data()) return true;
    auto a = reinterpret_cast<std::uintptr_t>(in.data()), b = reinterpret_cast<std::uintptr_t>(out.data());
    return a + in.size() <= b || b + out.size() <= a;
}
}  // namespace

ChaChaPoly::ChaChaPoly(std::span<const std::uint8_t> key) : impl_(std::make_unique<Impl>()) {
    if (key.size() != keySize) throw CryptoError("The key is not a valid ChaCha20-Poly1305 key.");
    std::memcpy(impl_->key.data(), key.data(), keySize);
    impl_->cipher.reset(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr));
    impl_->ctx.reset(EVP_CIPHER_CTX_new());
    // Sets only the cipher; key and nonce follow per message, where a null cipher argument means
    // keep this one.
    if (!impl_->cipher || !impl_->ctx ||
        EVP_CipherInit_ex(impl_->ctx.get(), impl_->cipher.get(), nullptr, nullptr, nullptr, 1) != 1)
        throwOpenSslError("ChaCha20-Poly1305 is unavailable.");
}

ChaChaPoly::~ChaChaPoly() = default;
ChaChaPoly::ChaChaPoly(ChaChaPoly&&) noexcept = default;
ChaChaPoly& ChaChaPoly::operator=(ChaChaPoly&&) noexcept = default;

void ChaChaPoly::seal(const Nonce& nonce, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                      std::span<std::uint8_t> ciphertext, std::span<std::uint8_t, tagSize> tag) {
    if (!validAlias(plaintext, ciphertext)) throw CryptoError("The cipher buffers do not match.");
    auto* ctx = impl_->ctx.get();
    // A nonce must not repeat under the same key: two messages would share a keystream.
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, impl_->key.data(), nonce.data(), 1) != 1 ||
        !update(ctx, nullptr, aad.data(), aad.size()) ||
        !update(ctx, ciphertext.data(), plaintext.data(), plaintext.size()))
        throwOpenSslError("The message could not be sealed.");
    int written = 0;
    std::uint8_t none[1];
    // The tag exists only after the final step, which writes no bytes for this cipher.
    if (EVP_CipherFinal_ex(ctx, none, &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagSize), tag.data()) != 1)
        throwOpenSslError("The message could not be sealed.");
}

bool ChaChaPoly::open(const Nonce& nonce, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> ciphertext,
                      std::span<const std::uint8_t> tag, std::span<std::uint8_t> plaintext) {
    if (tag.size() != tagSize || !validAlias(ciphertext, plaintext)) return false;
    auto* ctx = impl_->ctx.get();
    // The control call takes a non-const pointer, so it gets a copy of the tag.
    Tag expected;
    std::memcpy(expected.data(), tag.data(), tagSize);
    int written = 0;
    std::uint8_t none[1];
    bool ok = EVP_CipherInit_ex(ctx, nullptr, nullptr, impl_->key.data(), nonce.data(), 0) == 1 &&
              update(ctx, nullptr, aad.data(), aad.size()) &&
              update(ctx, plaintext.data(), ciphertext.data(), ciphertext.size()) &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagSize), expected.data()) == 1 &&
              EVP_CipherFinal_ex(ctx, none, &written) == 1;
    // Text is decrypted before the tag is checked in the final step, so a failure must wipe it.
    // When decrypting in place, this destroys the ciphertext too.
    if (!ok) {
        ERR_clear_error();
        cleanse(plaintext);
    }
    return ok;
}

}  // namespace sv::crypto
