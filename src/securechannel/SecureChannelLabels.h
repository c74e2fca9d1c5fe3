#pragma once
// The fixed byte strings of the secure handshake. The companion app (and our
// device simulator) must use exactly these bytes, or transcripts, keys and
// proofs differ and every handshake fails. Changing any of them is a protocol
// change.

#include <string_view>

namespace sv::securechannel::labels {

// First bytes of every transcript.
inline constexpr std::string_view transcript = "Sundervale secure transcript 1";
// Appended to the transcript to form the HKDF info of a derived pairing key.
inline constexpr std::string_view pairingKeyInfoSuffix = "/pairing-key/v1";
// HKDF salt of the pairing key when a USB connection is trusted.
inline constexpr std::string_view usbTrustSalt = "Sundervale USB-trust salt v01";
// HKDF info of the two session keys.
inline constexpr std::string_view macToDeviceKey = "Sundervale session mac-to-device v1";
inline constexpr std::string_view deviceToMacKey = "Sundervale session device-to-mac v1";
// Appended to the transcript in the computer's and the device's proofs.
inline constexpr std::string_view macProof = "macPrf";
inline constexpr std::string_view deviceProof = "devPrf";

static_assert(transcript.size() == 30);
static_assert(pairingKeyInfoSuffix.size() == 15);
static_assert(usbTrustSalt.size() == 29);
static_assert(macToDeviceKey.size() == 35);
static_assert(deviceToMacKey.size() == 35);
static_assert(macProof.size() == 6);
static_assert(deviceProof.size() == 6);

}  // namespace sv::securechannel::labels
