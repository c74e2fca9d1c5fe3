/*
 * Turns the simulator's command line and its script text into plain values, and reports mistakes
 * as text instead of printing or exiting. parseArguments() walks the arguments once, fills in the
 * configuration, and at the end loads the script file, if one was named, and passes its text to
 * parseScript(). That makes one step per line, with the message to send already built from the
 * line's words. Both return a variant with either the result or a description of the first
 * mistake, at which they stop.
 */
#include "CliOptions.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace sv::devicesim {

namespace {

template <class T>
bool parseNumber(std::string_view text, T& out) {
    // The whole text has to be the number: for "12x" from_chars stops at the x, `end` is not the
    // end of the text, and the result is false. Values that do not fit T fail as well. `out` may
    // already have been changed when false is returned, so callers must not go on to use it.
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

bool parseDouble(std::string_view text, double& out) {
    if (!parseNumber(text, out)) return false;
    // from_chars accepts "nan", and NaN is the one value that is not equal to itself.
    return out == out;  // not NaN
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The rest of `line` after its first `n` words.
std::string restAfter(const std::string& line, std::size_t n) {
    // Keeps the spacing inside the rest, which joining the words again would lose. For "text  a
    // b" and n = 1 the first word ends at 4, the rest starts at 6, and the result is "a  b". A
    // line with too few words gives an empty string.
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        at = line.find_first_not_of(" \t", at);
        at = line.find_first_of(" \t", at);
        if (at == std::string::npos) return {};
    }
    at = line.find_first_not_of(" \t", at);
    return at == std::string::npos ? std::string() : line.substr(at);
}

}  // namespace

std::variant<std::vector<ScriptStep>, std::string> parseScript(const std::string& text,
                                                               const ScreenDescription& screen) {
    // Steps are collected in line order. A bad line returns at once, and the steps read so far are
    // dropped.
    std::vector<ScriptStep> steps;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Cuts off a comment, except on lines that start with send or text, where a # may belong
        // to the JSON or to the text being typed.
        if (auto hash = line.find('#'); hash != std::string::npos && line.rfind("send", 0) != 0 &&
                                        line.rfind("text", 0) != 0)
            line.erase(hash);
        auto w = words(line);
        // Blank lines and pure comments make no step, but they are counted, so the number in an
        // error message matches the line in an editor.
        if (w.empty()) continue;
        auto fail = [&](const std::string& why) { return "script line " + std::to_string(number) + ": " + why; };
        const std::string& verb = w[0];
        ScriptStep step;
        // Most verbs send a message; the others replace the kind in their own branch.
        step.kind = ScriptStep::Kind::Send;
        // Exactly n words after the verb. It is tested before w[1] and the later words are read,
        // which keeps those reads within the list.
        auto need = [&](std::size_t n) { return w.size() == n + 1; };
        double a = 0, b = 0;
        std::int64_t n = 0;
        if (verb == "wait") {
            // 0 is allowed, a negative wait is not.
            if (!need(1) || !parseNumber(w[1], step.number) || step.number < 0) return fail("wait <milliseconds>");
            step.kind = ScriptStep::Kind::Wait;
        } else if (verb == "wait-secured") {
            step.kind = ScriptStep::Kind::WaitSecured;
            // The timeout may be left out, and then the step keeps its own default.
            if (w.size() > 2 || (w.size() == 2 && !parseNumber(w[1], step.timeoutMs)))
                return fail("wait-secured [timeout ms]");
        } else if (verb == "wait-video") {
            step.kind = ScriptStep::Kind::WaitVideo;
            if (w.size() < 2 || w.size() > 3 || !parseNumber(w[1], step.number) ||
                (w.size() == 3 && !parseNumber(w[2], step.timeoutMs)))
                return fail("wait-video <frames> [timeout ms]");
        } else if (verb == "fault") {
            step.kind = ScriptStep::Kind::Fault;
            // Stores the fault and tests it in one go; an unknown name leaves it empty. The
            // message has to cope with a missing name too, hence the second look at the size.
            if (!need(1) || !(step.fault = parseFault(w[1]))) return fail("unknown fault \"" + (w.size() > 1 ? w[1] : "") + "\"");
        } else if (verb == "close") {
            if (!need(0)) return fail("close takes no argument");
            step.kind = ScriptStep::Kind::Close;
        } else if (verb == "send") {
            // Taken from the line itself and not from the words, so spaces inside the JSON
            // survive. Nothing but emptiness is checked, so a script can also send text that is
            // not valid JSON.
            step.text = restAfter(line, 1);
            if (step.text.empty()) return fail("send <JSON>");
        } else if (verb == "hello" && need(0)) {
            // From here on the word count is part of the branch condition, so a wrong count falls
            // through to the last branch: "hello now" ends as "cannot read".
            step.text = message::hello(screen);
        } else if (verb == "ping" && need(0)) {
            step.text = message::ping(0);
            step.stampPing = true;
        } else if (verb == "kf" && need(0)) {
            step.text = message::keyFrameRequest();
        } else if (verb == "stats" && need(0)) {
            step.text = message::stats();
        } else if (verb == "touch" && need(3) && parseDouble(w[2], a) && parseDouble(w[3], b)) {
            // The condition has already parsed X and Y into a and b. The phase is passed on as
            // written, without a check.
            step.text = message::touch(w[1], a, b);
        } else if (verb == "scroll" && need(2) && parseDouble(w[1], a) && parseDouble(w[2], b)) {
            step.text = message::scroll(a, b);
        } else if (verb == "motion" && need(2) && parseDouble(w[1], a) && parseDouble(w[2], b)) {
            step.text = message::pointerMotion(a, b);
        } else if (verb == "button" && (need(2) || (need(3) && parseNumber(w[3], n)))) {
            // Four words mean that a count was given and parsed into n; with three words the
            // message gets none.
            step.text = message::pointerButton(w[1], w[2], w.size() == 4 ? std::optional(n) : std::nullopt);
        } else if (verb == "text" && w.size() >= 2) {
            // Like send, keeps the spacing of the text as typed.
            step.text = message::textInput(restAfter(line, 1));
        } else if (verb == "key" && w.size() >= 2 && parseNumber(w[1], n)) {
            // The words after the key code are the modifiers. With two words the range is empty,
            // which means none.
            step.text = message::keyPress(n, {w.begin() + 2, w.end()});
        } else if (verb == "keyname" && w.size() >= 2) {
            step.text = message::keyPressNamed(w[1], {w.begin() + 2, w.end()});
        } else if (verb == "gesture" && need(1)) {
            step.text = message::systemGesture(w[1]);
        } else if (verb == "media" && need(1)) {
            step.text = message::mediaAction(w[1]);
        } else {
            // Reached by an unknown verb and by a known one whose arguments do not fit.
            return fail("cannot read \"" + line + "\"");
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

// Written by hand and not derived from the parsers, so a new option, script verb or fault name has
// to be added here as well.
std::string usageText() {
    return R"(usage: sundervale-device-sim [options]
Plays the companion app on loopback: listens, pairs with the Mac, sends its
screen description and input, and reports what the Mac streams.

  --host ADDRESS          127.0.0.1 (default) or ::1
  --port N                TCP port; 0 (default) picks a free one
  --transport wifi|usb    what the device says it is reached over (default wifi);
                          usb: run it as the target the USB daemon bridges to
  --name TEXT             device name (default "Simulated iPad")
  --code DDDDDD           the pairing code the device shows (default: random)
  --no-usb-trust          refuse pairing by USB trust
  --pairings FILE         keep the device's key and pairings in FILE
  --size WxH              screen pixels (default 2388x1668)
  --scale S               screen scale (default 2)
  --fixed-size            the desktop may not be resized
  --no-hello              do not send the screen description when secured
  --ping-interval MS      send a ping every MS milliseconds (default 1000; 0: none)
  --handshake-fault NAME  misplay the handshake: pairing-expired, authentication-failed,
                          refuse-other, undecodable-failure, accept-mac-label,
                          accept-wrong-version, hello-wrong-transport, hello-wrong-version,
                          hello-short-key, hello-without-name, unsupported-type,
                          not-an-object, accept-before-hello, silent-after-client-hello
  --script FILE           steps to run once listening (see below)
  --exit-after-script     stop when the script has run
  --duration SECONDS      stop after this long
  --port-file FILE        also write the port to FILE
  --save-png FILE         save a decoded picture as PNG
  --verbose               print every event
  --help

Script lines: wait MS | wait-secured [MS] | wait-video N [MS] | close |
  fault silence|resume|close-mid-payload|bad-length:N|replay|altered-frame|
        video-kind-frame|plain-frame|skip-sequence|close |
  send JSON | hello | ping | kf | stats | touch PHASE X Y | scroll DX DY |
  motion DX DY | button BUTTON ACTION [COUNT] | text TEXT | key HID [MODIFIER...] |
  keyname KEY [MODIFIER...] | gesture NAME | media ACTION
)";
}

// When an option is given twice, the later value replaces the earlier one.
std::variant<CliOptions, std::string> parseArguments(const std::vector<std::string>& args) {
    CliOptions o;
    // Set before the loop, so that --ping-interval can still replace the interval of one second.
    o.config.pingInterval = std::chrono::milliseconds(1000);
    o.config.keepVideoPayloads = false;
    std::filesystem::path scriptFile;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument whatever it looks like: "--name --verbose" names the device
        // "--verbose". Empty at the end of the list.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        auto missing = [&] { return a + " needs a value"; };
        if (a == "--help" || a == "-h") {
            // Just sets a flag for the caller. Parsing goes on, so a mistake in a later argument
            // is still returned as an error.
            o.help = true;
        } else if (a == "--host") {
            auto v = value();
            if (!v) return missing();
            // Compared as text, so a name such as localhost is refused too.
            if (*v != "127.0.0.1" && *v != "::1") return "--host must be 127.0.0.1 or ::1 (loopback only)";
            o.config.host = *v;
        } else if (a == "--port") {
            auto v = value();
            // The upper limit comes from the type of the port field, since parseNumber() refuses
            // what does not fit.
            if (!v || !parseNumber(*v, o.config.port)) return "--port needs a number from 0 to 65535";
        } else if (a == "--transport") {
            auto v = value();
            // An empty optional equals neither word, so a missing value ends at the same error as
            // a wrong one.
            if (v == "wifi") o.config.transport = Transport::Wifi;
            else if (v == "usb") o.config.transport = Transport::Usb;
            else return "--transport must be wifi or usb";
        } else if (a == "--name") {
            auto v = value();
            if (!v) return missing();
            // The name goes into two places, the configuration and the screen description, which
            // should agree.
            o.config.deviceName = o.config.screen.device = *v;
        } else if (a == "--code") {
            auto v = value();
            // Handled as text and not as a number, so a code such as 004217 keeps its leading
            // zeros.
            if (!v || v->size() != 6 || v->find_first_not_of("0123456789") != std::string::npos)
                return "--code needs six digits";
            o.config.pairingCode = *v;
        } else if (a == "--no-usb-trust") {
            o.config.allowUsbTrust = false;
        } else if (a == "--pairings") {
            auto v = value();
            if (!v || v->empty()) return missing();
            o.config.pairingFile = *v;
        } else if (a == "--size") {
            auto v = value();
            // A missing value is treated like one without an x, so *v is read only when it exists.
            // For 2388x1668 the x is at 4, and the parts are the first four characters and those
            // from 5 on. A second x ends up in the height and fails there.
            auto x = v ? v->find('x') : std::string::npos;
            if (x == std::string::npos || !parseNumber(std::string_view(*v).substr(0, x), o.config.screen.pixelsWide) ||
                !parseNumber(std::string_view(*v).substr(x + 1), o.config.screen.pixelsHigh) ||
                o.config.screen.pixelsWide <= 0 || o.config.screen.pixelsHigh <= 0)
                return "--size needs WIDTHxHEIGHT in pixels, for example 2388x1668";
        } else if (a == "--scale") {
            auto v = value();
            if (!v || !parseDouble(*v, o.config.screen.scale) || o.config.screen.scale <= 0)
                return "--scale needs a positive number";
        } else if (a == "--fixed-size") {
            o.config.screen.allowsDesktopResize = false;
        } else if (a == "--no-hello") {
            o.config.sendHelloWhenSecured = false;
        } else if (a == "--ping-interval") {
            auto v = value();
            std::int64_t ms = 0;
            // 0 passes and means no pings.
            if (!v || !parseNumber(*v, ms) || ms < 0) return "--ping-interval needs milliseconds (0: none)";
            o.config.pingInterval = std::chrono::milliseconds(ms);
        } else if (a == "--handshake-fault") {
            auto v = value();
            auto fault = v ? parseHandshakeFault(*v) : std::nullopt;
            if (!fault) return "unknown --handshake-fault; see --help";
            o.config.handshakeFault = *fault;
        } else if (a == "--script") {
            auto v = value();
            if (!v) return missing();
            // Just remembered here; the file is read after the loop.
            scriptFile = *v;
        } else if (a == "--exit-after-script") {
            o.exitAfterScript = true;
        } else if (a == "--duration") {
            auto v = value();
            double s = 0;
            if (!v || !parseDouble(*v, s) || s <= 0) return "--duration needs a positive number of seconds";
            // Fractions of a second are allowed: 0.5 becomes 500 ms. What is left below a
            // millisecond is cut off.
            o.duration = std::chrono::milliseconds(static_cast<std::int64_t>(s * 1000));
        } else if (a == "--port-file") {
            auto v = value();
            if (!v) return missing();
            o.portFile = *v;
        } else if (a == "--save-png") {
            auto v = value();
            if (!v) return missing();
            o.savePng = *v;
        } else if (a == "--verbose" || a == "-v") {
            o.verbose = true;
        } else {
            return "unknown option \"" + a + "\"; see --help";
        }
    }
    // Done after the loop because hello lines take their message from the screen description: a
    // --size or --name that follows --script must count too.
    if (!scriptFile.empty()) {
        std::ifstream in(scriptFile);
        if (!in) return "cannot read the script " + scriptFile.string();
        std::stringstream text;
        text << in.rdbuf();
        auto parsed = parseScript(text.str(), o.config.screen);
        if (auto* error = std::get_if<std::string>(&parsed)) return *error;
        o.script = std::get<std::vector<ScriptStep>>(std::move(parsed));
    }
    // Also refuses a script file that holds no steps, such as one with nothing but comments.
    if (o.exitAfterScript && o.script.empty()) return "--exit-after-script needs --script";
    return o;
}

}  // namespace sv::devicesim
