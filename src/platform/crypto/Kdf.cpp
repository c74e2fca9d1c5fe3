/*
 * Computes HMAC-SHA256 step by step or in one call, and derives keys with HKDF-SHA256, both
 * through OpenSSL's fetched algorithms and parameter arrays. An HMAC object is keyed in its
 * constructor, takes data in any number of updates and gives its tag once; finishing drops the
 * context, and its absence is what marks the object as used up.
 */
#include "platform/crypto/Kdf.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include "platform/crypto/CryptoError.h"
#include "platform/crypto/OpenSslHandles.h"
#include "platform/crypto/SecureBytes.h"

namespace sv::crypto {

namespace {
// OpenSSL treats a null pointer as "no key/value given"; an empty input needs a
// valid pointer with length 0.
const unsigned char* ptrOf(std::span<const std::uint8_t> s) {
    static const unsigned char empty = 0;
    return s.empty() ? &empty : s.data();
}
// A mutable array because the parameter constructor takes a plain char pointer; the length 0
// passed with it means "measure the string".
char sha256Name[] = "SHA256";
}  // namespace

struct HmacSha256::Impl {
    detail::MacCtxPtr ctx;
};

HmacSha256::HmacSha256(std::span<const std::uint8_t> key) : impl_(std::make_unique<Impl>()) {
    detail::MacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) throwOpenSslError("HMAC is unavailable.");
    // The context holds its own reference to the algorithm, so mac may be released when the
    // constructor ends.
    impl_->ctx.reset(EVP_MAC_CTX_new(mac.get()));
    if (!impl_->ctx) throwOpenSslError("HMAC is unavailable.");
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, sha256Name, 0),
                           OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(impl_->ctx.get(), ptrOf(key), key.size(), params) != 1)
        throwOpenSslError("HMAC could not be initialised.");
}

HmacSha256::~HmacSha256() = default;
HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256& HmacSha256::operator=(HmacSha256&&) noexcept = default;

HmacSha256& HmacSha256::update(std::span<const std::uint8_t> data) {
    // impl_ is null after a move and ctx is null after finish; both end up here.
    if (!impl_ || !impl_->ctx) throw CryptoError("HMAC was already finished.");
    if (!data.empty() && EVP_MAC_update(impl_->ctx.get(), data.data(), data.size()) != 1)
        throwOpenSslError("HMAC failed.");
    return *this;
}

HmacTag HmacSha256::finish() {
    if (!impl_ || !impl_->ctx) throw CryptoError("HMAC was already finished.");
    HmacTag tag{};
    std::size_t length = 0;
    int ok = EVP_MAC_final(impl_->ctx.get(), tag.data(), &length, tag.size());
    // Dropped before the result is checked, so a failed finish also ends the computation.
    impl_->ctx.reset();
    if (ok != 1 || length != tag.size()) throwOpenSslError("HMAC failed.");
    return tag;
}

HmacTag hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    // The temporary lives until the end of the full expression, so chaining on its reference is
    // valid.
    return HmacSha256(key).update(data).finish();
}

std::vector<std::uint8_t> hkdfSha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                                     std::span<const std::uint8_t> info, std::size_t outputLength) {
    if (ikm.empty()) throw CryptoError("The key material is empty.");
    detail::KdfPtr kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) throwOpenSslError("HKDF is unavailable.");
    detail::KdfCtxPtr ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) throwOpenSslError("HKDF is unavailable.");
    auto octets = [](const char* name, std::span<const std::uint8_t> s) {
        // The parameter stores only the pointer, so the caller's spans must stay alive until the
        // derivation is done. The const_cast serves the signature; these are inputs.
        return OSSL_PARAM_construct_octet_string(name, const_cast<unsigned char*>(ptrOf(s)), s.size());
    };
    // Room for digest, key, salt, info and the end marker. Salt and info are left out when empty,
    // and n keeps the marker directly after the last entry used.
    OSSL_PARAM params[5];
    int n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, sha256Name, 0);
    params[n++] = octets(OSSL_KDF_PARAM_KEY, ikm);
    if (!salt.empty()) params[n++] = octets(OSSL_KDF_PARAM_SALT, salt);
    if (!info.empty()) params[n++] = octets(OSSL_KDF_PARAM_INFO, info);
    params[n] = OSSL_PARAM_construct_end();
    std::vector<std::uint8_t> out(outputLength);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
        // Wipes whatever part of the key was already written before the exception frees the
        // buffer.
        cleanse(out);
        throwOpenSslError("HKDF failed.");
    }
    return out;
}

}  // namespace sv::crypto
