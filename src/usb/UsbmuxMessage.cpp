/*
 * Builds and parses the byte formats spoken with the daemon and with the device's lockdown
 * service, without doing any input or output. Outgoing property lists become XML behind a length
 * prefix; incoming lengths are checked against fixed limits before a body is cut out or parsed.
 * The two protocols differ in byte order and in what the length counts, so their helpers are not
 * interchangeable. Malformed input is reported as a protocolError, except in the device list,
 * where unusable entries are left out.
 */
#include "usb/UsbmuxMessage.h"

#include "usb/UsbmuxFailure.h"

#include <stdexcept>

namespace sv::usb {

namespace {
// Lowest byte first, whatever the host's byte order: 300 (0x012C) is written as 2C 01 00 00.
void putLE32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
std::uint32_t getLE32(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    // The cast to an unsigned byte matters where char is signed: 0xF0 would otherwise widen to a
    // negative number and overwrite the higher bytes.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

std::string xmlOrThrow(const Plist& body) {
    std::string xml = body.toXml();
    if (xml.empty()) throw std::runtime_error("the property list could not be written");
    return xml;
}
}  // namespace

std::string encodeUsbmuxHeader(const UsbmuxHeader& header) {
    std::string out;
    out.reserve(usbmuxHeaderSize);
    putLE32(out, header.length);
    putLE32(out, header.version);
    putLE32(out, header.type);
    putLE32(out, header.tag);
    return out;
}

UsbmuxHeader decodeUsbmuxHeader(std::string_view b) {
    if (b.size() < usbmuxHeaderSize) throw UsbmuxFailure::protocolError("socket closed");
    return UsbmuxHeader{getLE32(b, 0), getLE32(b, 4), getLE32(b, 8), getLE32(b, 12)};
}

std::string encodeUsbmuxMessage(const Plist& body, UsbmuxHeader header) {
    std::string xml = xmlOrThrow(body);
    // Replaces the caller's length and counts the header too: a 100-byte body gives 116.
    header.length = static_cast<std::uint32_t>(usbmuxHeaderSize + xml.size());
    // One buffer at its final size, handed to the socket in one write.
    std::string out;
    out.reserve(header.length);
    out += encodeUsbmuxHeader(header);
    out += xml;
    return out;
}

std::string encodeUsbmuxRequest(Plist body) {
    body.set("ProgName", Plist::string(usbmuxProgramName));
    body.set("ClientVersionString", Plist::string(usbmuxProgramName));
    return encodeUsbmuxMessage(body);
}

void checkUsbmuxLength(std::uint32_t length) {
    // The lower bound also protects the subtraction of the header size: a length of 10 would wrap
    // round to a huge body size.
    if (length < usbmuxHeaderSize || length > usbmuxMaxMessageLength)
        throw UsbmuxFailure::protocolError("bad message length " + std::to_string(length));
}

Plist decodeUsbmuxBody(std::string_view body) {
    Plist parsed = Plist::parse(body);
    if (!parsed.isDict()) throw UsbmuxFailure::protocolError("non-dictionary message");
    return parsed;
}

Plist decodeUsbmuxMessage(std::string_view bytes) {
    auto header = decodeUsbmuxHeader(bytes);
    checkUsbmuxLength(header.length);
    // A bare header is a valid message with nothing to parse, so it becomes an empty dictionary.
    if (header.length == usbmuxHeaderSize) return Plist::dict();
    if (bytes.size() < header.length) throw UsbmuxFailure::protocolError("socket closed");
    return decodeUsbmuxBody(bytes.substr(usbmuxHeaderSize, header.length - usbmuxHeaderSize));
}

// The shift is done in int, so the cast must drop the excess high byte: 0xF27E gives 0xF27EF2, cut
// to 0x7EF2.
std::uint16_t swapPortBytes(std::uint16_t port) { return static_cast<std::uint16_t>((port >> 8) | (port << 8)); }

std::vector<UsbmuxDevice> devicesFromList(const Plist& answer) {
    std::vector<UsbmuxDevice> devices;
    PlistRef list = answer["DeviceList"];
    if (!list.isArray()) return devices;
    // One element that is not a dictionary makes the whole list unusable.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!list.at(i).isDict()) return devices;
    // Here an unsuitable dictionary, such as a network device, costs only its own entry.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (auto device = UsbmuxDevice::fromProperties(list.at(i)["Properties"])) devices.push_back(std::move(*device));
    }
    return devices;
}

std::string encodeLockdownFrame(const Plist& body) {
    std::string xml = xmlOrThrow(body);
    std::string out;
    out.reserve(4 + xml.size());
    auto n = static_cast<std::uint32_t>(xml.size());
    // Highest byte first, and the count leaves out these 4 bytes: 300 bytes of XML are announced
    // as 00 00 01 2C.
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    out += xml;
    return out;
}

std::string encodeLockdownNameRequest() {
    Plist request = Plist::dict();
    request.set("Request", Plist::string("GetValue"));
    request.set("Key", Plist::string("DeviceName"));
    request.set("Label", Plist::string(usbmuxProgramName));
    return encodeLockdownFrame(request);
}

std::uint32_t decodeLockdownLength(std::string_view b) {
    if (b.size() < 4) throw UsbmuxFailure::protocolError("socket closed");
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<std::uint8_t>(b[i]);
    if (n == 0 || n > lockdownMaxReplyLength)
        throw UsbmuxFailure::protocolError("bad lockdown reply length " + std::to_string(n));
    return n;
}

std::string decodeLockdownName(std::string_view body) {
    Plist reply = Plist::parse(body);
    auto value = reply["Value"].string();
    // An empty name counts as no answer, so callers that get a string can rely on it having text.
    if (!value || value->empty()) throw UsbmuxFailure::protocolError("lockdown GetValue(DeviceName) not answered");
    return *value;
}

}  // namespace sv::usb
