/*
 * Reads the oldest queued OpenSSL error before clearing the queue, then throws it.
 */
#include "platform/crypto/CryptoError.h"

#include <openssl/err.h>

namespace sv::crypto {

void throwOpenSslError(const char* english) {
    unsigned long code = ERR_peek_error();
    ERR_clear_error();
    throw CryptoError(english, code);
}

}  // namespace sv::crypto
