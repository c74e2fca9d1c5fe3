// The computer's side of the secure handshake on a fresh connection: answer
// the device's hello with a stored pairing, USB trust or the typed code, verify
// its accept, store a new pairing and build the connection's sealed session.
#include "core/Text.h"
#include "platform/keychain/SecretStore.h"
#include "securechannel/Keychain.h"
#include "securechannel/PairingStore.h"
#include "securechannel/SecureChannelError.h"
#include "securechannel/SecureChannelLabels.h"
#include "securechannel/SecureData.h"
#include "securechannel/SecureHandshake.h"
#include "securechannel/SecureHandshakeMessages.h"
#include "securechannel/SecureIdentity.h"
#include "securechannel/SecureSession.h"
#include "securechannel/SecureSessionKeys.h"
#include "sender/ControlTables.h"
#include "sender/JsonFields.h"
#include "sender/MacSender.h"

namespace sv::sender {

namespace sc = securechannel;

// Until secureSession exists, frames arrive at handleHandshakeMessage, which picks a handler by
// the JSON type. The server hello leaves the key, transcript and peer in the pending fields, and
// the accept is checked against those fields, so a hello has to come first. A good accept fills
// secureSession, after which incoming frames are opened by that session and no longer come here. A
// refusal ends in handshakeFailed or requestPairing, and both stop the sender. An identity that
// cannot be loaded gives null and a reason instead of an exception.
std::shared_ptr<const sc::SecureIdentity> loadSessionIdentity(const SenderEnvironment& env,
                                                              std::string& failure) {
    // With no secret store the result is null and `failure` stays untouched, so null does not
    // always come with a reason.
    if (!env.secrets) return nullptr;
    try {
        sc::Keychain keychain(*env.secrets);
        return std::make_shared<const sc::SecureIdentity>(sc::SecureIdentity::loadOrCreate(keychain));
    } catch (const std::exception& e) {
        // The session starts anyway; its handshakes fail for want of an
        // identity and say why.
        failure = sc::localizedDescription(e);
        // The cast only chooses the log line; `failure` already holds the text for either case.
        auto* keychainError = dynamic_cast<const sc::SecureChannelError*>(&e);
        if (keychainError && keychainError->code() == sc::SecureChannelError::Code::keychain &&
            keychainError->status() == keychain::status::interactionNotAllowed) {
            env.log.log("secure identity unavailable: the keyring is locked");
        } else {
            env.log.log(std::string("secure identity unavailable: ") + e.what());
        }
        return nullptr;
    }
}

namespace {
std::string describe(const std::exception& e) {
    return sc::localizedDescription(e);
}
sc::SecureTransportKind transportKind(const SenderTransport& t) {
    return isUsb(t) ? sc::SecureTransportKind::usb : sc::SecureTransportKind::wifi;
}
}  // namespace

void MacSender::handleHandshakeMessage(const Bytes& payload, const std::shared_ptr<net::Connection>& c) {
    auto message = json::parse(payload.data(), payload.size());
    // A payload that does not parse has no type either, so the one test below refuses it together
    // with non-objects and objects lacking a type.
    auto type = message ? json::string(*message, "type") : std::nullopt;
    if (!message || !message->is_object() || message->empty() || !type) {
        handshakeFailed(tr("The pairing response is invalid."));
        return;
    }
    if (*type == "secureServerHello") {
        handleServerHello(payload, c);
    } else if (*type == "secureServerAccept") {
        handleServerAccept(payload);
    } else if (*type == "secureFailure") {
        handleDeviceFailure(payload);
    } else {
        handshakeFailed(tr("The peer sent an unsupported pairing message."));
    }
}

void MacSender::handleServerHello(const Bytes& payload, const std::shared_ptr<net::Connection>& c) {
    auto hello = sc::SecureServerHello::decode(std::span<const std::uint8_t>(payload));
    auto kind = transportKind(transport);
    // Has to precede the next check, which also refuses a null identity but would hide the
    // specific reason behind its general text.
    if (hello && !identity && !identityFailure.empty()) {
        handshakeFailed(identityFailure);
        return;
    }
    // The transport the device claims must match the link in use: a hello saying usb on a Wi-Fi
    // connection stops here, before any key is chosen.
    if (!hello || hello->version != 1 || hello->publicKey.size() != 32 || hello->nonce.size() != 32 ||
        hello->transport != kind || !identity) {
        handshakeFailed(tr("The secure identity or protocol is unavailable."));
        return;
    }
    if (!env_.secrets) {
        handshakeFailed(tr("The secure identity or protocol is unavailable."));
        return;
    }
    sc::Keychain keychain(*env_.secrets);
    try {
        auto clientNonce = sc::SecureRandom::bytes(32);
        auto macPublic = identity->publicKey();
        Bytes macPublicKey(macPublic.begin(), macPublic.end());
        // Ties both public keys, both nonces and the transport together. The key derivation, this
        // side's proof and the later check of the device's proof all use this one value.
        auto transcript =
            sc::SecureHandshake::transcript(hello->publicKey, macPublicKey, hello->nonce, clientNonce, kind);
        // Pairings are filed under the SHA-256 of the device's public key, so a device that
        // presents a new key finds none.
        auto stored = keychain.readData(pairingService, sc::sha256Hex(hello->publicKey));

        crypto::SymmetricKey key;
        sc::SecurePairingMode pairingMode;
        // A stored pairing wins on either transport, so a USB device that is already paired uses
        // its stored key and not USB trust.
        if (stored) {
            key = crypto::SymmetricKey(*stored);
            pairingMode = sc::SecurePairingMode::paired;
        } else if (isUsb(transport)) {
            key = identity->pairingKey(hello->publicKey, sc::labels::usbTrustSalt, transcript);
            pairingMode = sc::SecurePairingMode::usbTrust;
        } else {
            // Without a usable code the sender stops here, before any pending field is set or a
            // reply is sent.
            auto code = sc::SecureHandshake::normalizedPairingCode(pairingCode);
            if (!code) {
                requestPairing(tr("Enter the six-digit code shown in Sundervale on the iPhone or iPad."));
                return;
            }
            key = identity->pairingKey(hello->publicKey, *code, transcript);
            pairingMode = sc::SecurePairingMode::code;
        }

        auto keyBytes = key.bytes();
        // The pending fields are filled before the reply goes out, so they are in place when the
        // accept arrives.
        pendingPairingSecret = Bytes(keyBytes.begin(), keyBytes.end());
        pendingTranscript = transcript;
        pendingPeerPublicKey = hello->publicKey;
        pendingPeerName = hello->deviceName;
        // True for USB trust as well as for a typed code: both are stored on accept, and the next
        // hello from that device then takes the paired branch.
        pendingPairingIsNew = !stored;

        sc::SecureClientHello reply;
        reply.type = "secureClientHello";
        reply.version = 1;
        reply.publicKey = macPublicKey;
        reply.nonce = clientNonce;
        reply.mode = pairingMode;
        auto proof = sc::SecureHandshake::proof(key, sc::labels::macProof, transcript);
        reply.proof.assign(proof.begin(), proof.end());
        reply.deviceName = env_.platform.hostName.empty() ? "Mac" : env_.platform.hostName;
        auto text = reply.encode();
        // Goes out as a plain frame, because sendControl drops its text while there is no
        // secureSession.
        sendFrame(Bytes(text.begin(), text.end()), c);
    } catch (const std::exception& e) {
        handshakeFailed(describe(e));
    }
}

void MacSender::handleServerAccept(const Bytes& payload) {
    auto accept = sc::SecureServerAccept::decode(std::span<const std::uint8_t>(payload));
    // The pending fields are tested before they are dereferenced, so an accept with no hello
    // before it is refused and not read from empty optionals.
    if (!accept || accept->version != 1 || !pendingPairingSecret || !pendingTranscript ||
        !pendingPeerPublicKey ||
        !sc::SecureHandshake::verifyProof(accept->proof, crypto::SymmetricKey(*pendingPairingSecret),
                                          sc::labels::deviceProof, *pendingTranscript)) {
        handshakeFailed(tr("The iPhone or iPad could not be authenticated."));
        return;
    }
    crypto::SymmetricKey key(*pendingPairingSecret);
    std::shared_ptr<sc::SecureSession> session;
    try {
        // The keys come first: a stored secret they cannot be derived from
        // (an empty one, which any program of the user can leave in the
        // keyring) fails the handshake with its reason, and a new pairing is
        // stored only for a session that can run.
        sc::SecureSessionKeys keys(key, *pendingTranscript);
        session = std::make_shared<sc::SecureSession>(keys, sc::SecureRole::mac);
        if (pendingPairingIsNew) {
            sc::Keychain keychain(*env_.secrets);
            sc::PairingStore(keychain).save(key, *pendingPeerPublicKey, pendingPeerName);
        }
    } catch (const std::exception& e) {
        handshakeFailed(describe(e));
        return;
    }
    // Reached only when the keys were derived and any new pairing was saved; an exception from
    // either leaves secureSession as it was. It is set before secureSessionEstablished so that
    // sendControl has a session to seal with.
    secureSession = std::move(session);
    clearPendingPairing();
    secureSessionEstablished();
}

void MacSender::handleDeviceFailure(const Bytes& payload) {
    auto failure = sc::SecureHandshakeFailure::decode(std::span<const std::uint8_t>(payload));
    // For these two codes the stored key is dropped, so the next hello from this device falls
    // through to USB trust or the typed code. A failure that comes before any hello has no peer
    // key and deletes nothing.
    if (failure && pendingPeerPublicKey && env_.secrets &&
        (failure->code == "pairingExpired" || failure->code == "authenticationFailed")) {
        try {
            sc::Keychain keychain(*env_.secrets);
            keychain.deleteItem(pairingService, sc::sha256Hex(*pendingPeerPublicKey));
        } catch (const std::exception&) {
            // The refusal is what matters; a stale item is retried next time.
        }
    }
    auto message = failure ? failure->message : tr("The secure handshake failed.");
    // USB never uses a typed code, so the failure is final for this attempt; on Wi-Fi the user is
    // asked for a code, with the device's message as the prompt.
    if (isUsb(transport)) {
        handshakeFailed(message);
    } else {
        requestPairing(message);
    }
}

void MacSender::requestPairing(const std::string& message) {
    env_.log.log("Wi-Fi pairing requires user confirmation");
    stop();
    // The message is captured by value, so the callback does not depend on the caller's string.
    deliverOnMain([message](MacSender& s) {
        if (s.onPairingRequired) s.onPairingRequired(message);
    });
}

void MacSender::handshakeFailed(const std::string& message) {
    // The message may be the device's own text.
    env_.log.log("secure handshake failed: " + escapeForLog(message));
    stop();
    setPhase(MacConnectionPhase::failed);
    // Only the log gets the escaped text; the status shows the message as it came, for example
    // "Security error: The secure handshake failed." when untranslated.
    reportStatus(formatText(tr("Security error: %@"), message));
}

}  // namespace sv::sender
