#pragma once
// One streaming session with one device: dialling and redialling, the framed
// link, the secure handshake, the control messages, the periodic senders and
// the one disconnect path. Its state lives on its serial queue "sender.video";
// the capture half (capture, encoder, displays) plugs in through CaptureHooks.
//
// The class is split by concern over several files: MacSender.cpp (fields,
// callbacks, stop, disconnect), MacSenderTransport.cpp (dial, connection
// states), MacSenderLink.cpp (frames), MacSenderHandshake.cpp,
// MacSenderControl.cpp (control messages), MacSenderPeriodic.cpp (ping,
// watchdog, cursor), MacSenderStart.cpp (start-up, the hello wait).

#include "core/Executor.h"
#include "core/Flow.h"
#include "core/SerialQueue.h"
#include "core/Settings.h"
#include "core/Time.h"
#include "diagnostics/DiagnosticLog.h"
#include "platform/net/Connection.h"
#include "sender/RemoteDesktopSession.h"
#include "sender/SenderHooks.h"
#include "sender/SenderTypes.h"
#include "sender/UsbDialer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sv::securechannel {
class SecureIdentity;
class SecureSession;
}  // namespace sv::securechannel
namespace sv::keychain {
class SecretStore;
}

namespace sv::sender {

using Bytes = std::vector<std::uint8_t>;

// The next time on a fixed grid of `period` after the tick due at `due`, at
// or after `now`: a late tick keeps the grid, and ticks missed meanwhile are
// skipped rather than run at once.
SteadyTime nextTickOnGrid(SteadyTime due, SteadyTime now, Duration period);

// What a session is built from besides its target.
struct SenderEnvironment {
    diagnostics::LogSink& log;
    Settings& settings;
    // The main thread: callbacks and the cursor-image poll run there.
    Executor& main;
    // The shared task executor: start-up and the USB dial run there.
    Executor& tasks;
    // Clocks and timers of the session's queue.
    TimeSource& time;
    // Keychain of the identity and the pairings.
    std::shared_ptr<keychain::SecretStore> secrets;
    // USB tunnels; none: a USB transport reports every dial as failed.
    std::shared_ptr<UsbDialer> usb;
    // The capture half; none: the session streams no video and logs so.
    std::shared_ptr<CaptureHooks> capture;
    SenderPlatform platform;
    // Resolves the Bonjour form of a TCP transport at each dial; none: such
    // dials fail and are retried like any other.
    std::shared_ptr<net::ServiceResolver> resolver = nullptr;
};

struct CursorReport {
    double x = -1;
    double y = -1;
    bool visible = false;
    bool operator==(const CursorReport&) const = default;
};

class MacSender : public std::enable_shared_from_this<MacSender> {
public:
    static constexpr const char* queueName = "sender.video";
    static constexpr const char* pairingService = "com.hollowick.sundervale.pairings.v1";

    // Loads the identity, reads "localCursor"; dials nothing.
    static std::shared_ptr<MacSender> create(SenderEnvironment environment, SenderTransport transport,
                                             std::string endpointName, CaptureMode mode, StreamQuality quality,
                                             std::string pairingCode);
    ~MacSender();
    MacSender(const MacSender&) = delete;
    MacSender& operator=(const MacSender&) = delete;

    // --- The controller's side -------------------------------------------
    // Arms the dial and the ping and watchdog loops, then runs the capture
    // half's start-up. A session stopped before start() ran never dials: the
    // flow ends with CancellationError.
    Flow<void> start();
    // Final teardown; main thread or sender queue; returns at once.
    void stop();
    // Drops the connection through the disconnect path (redial after 1 s).
    void reconnect();
    // Wake notifications from the platform ("system wake", "screens wake").
    void handleWake(const std::string& reason);

    // --- Used by the capture half and tests --------------------------------
    SerialQueue& queue() { return *queue_; }
    bool isStopped() const { return stopped.load(); }
    // Sender queue only.
    void setPhase(MacConnectionPhase phase);
    // Any thread.
    void reportStatus(std::string text);
    void handleDisconnect();
    void closeConnection();
    void clearPendingPairing();
    // Writes one link frame; `completion` gets the error and 4 + payload size.
    void sendFrame(const Bytes& payload, const std::shared_ptr<net::Connection>& on,
                   std::function<void(std::error_code, std::size_t)> completion = nullptr);
    // Seals and writes one control message; dropped unless secured.
    void sendControl(const std::string& text);
    // The device's screen description: at once when known, else when the
    // dispatcher accepts one; CancellationError when the session is torn down.
    Flow<PhoneInfo> waitForHello();
    void scheduleRepeating(std::function<void(std::weak_ptr<MacSender>)> block);
    // A capture started: the cursor's position and image are reported from
    // now on, whenever a device is secured (never with "localCursor" false).
    void startCursorTimer();
    // Sender queue only: the session's own log.
    diagnostics::LogSink& log() { return env_.log; }
    const SenderEnvironment& environment() const { return env_; }

    // --- Callbacks, set by the controller after construction ---------------
    // Delivered on the main executor; read at delivery time.
    std::function<void(MacConnectionPhase)> onPhase;                    // the connection phase changed
    std::function<void(const std::string&)> onStatus;                    // a status text for the user
    std::function<void(std::int64_t framesSent, double mbps)> onStats;  // video sent in the last window
    std::function<void(const std::string&)> onPairingRequired;  // Wi-Fi needs the device's code (why)
    std::function<void()> onSecurityEstablished;                // a secured session began
    std::function<void()> onSecurityLost;                       // a secured session was lost

    // --- Stored fields ------------------------------------------------------
    // The capture objects (stream, encoder, virtualDisplay, topologyMonitor,
    // inputInjector) are written by the capture flows and by stop() from
    // other threads, under captureLock.
    std::mutex captureLock;
    std::shared_ptr<CaptureStreamHandle> stream;          // the running capture
    std::shared_ptr<VideoEncoderHandle> encoder;           // its H.264 encoder
    std::shared_ptr<net::Connection> connection;           // the Wi-Fi connection or USB tunnel in use
    std::shared_ptr<VirtualDisplayHandle> virtualDisplay;  // the virtual display while extending
    const Bytes startCode{0, 0, 0, 1};                     // the Annex B start code of the video payload
    // Why the identity could not be loaded; what a handshake reports then.
    std::string identityFailure;
    // The computer's key-agreement identity; none when the keychain failed.
    std::shared_ptr<const securechannel::SecureIdentity> identity;
    // The sealed-frame state, present only after a verified handshake.
    std::shared_ptr<securechannel::SecureSession> secureSession;
    // The handshake between the device's hello and its accept: the pairing
    // key offered, the transcript to check its proof against, the device's
    // key and name, and whether the pairing is to be stored once accepted.
    std::optional<Bytes> pendingPairingSecret;
    std::optional<Bytes> pendingTranscript;
    std::optional<Bytes> pendingPeerPublicKey;
    std::string pendingPeerName;
    bool pendingPairingIsNew = false;
    const SenderTransport transport;  // how the device is reached
    const std::string endpointName;   // the device's name in status texts and log lines
    const CaptureMode mode;
    const StreamQuality quality;      // capture scale and bit rate
    const std::string pairingCode;    // the code the user entered, or empty
    std::int64_t pendingSends = 0;    // video frames handed to the connection, not yet written
    const std::int64_t maxPendingSends = 3;  // beyond this a captured frame is dropped
    std::int64_t dropsThisWindow = 0;        // frames dropped since the device's last "stats"
    bool needsKeyframe = true;               // the next encoded frame must be a key frame
    bool reportedVideoForConnection = false;  // "streaming" was reported for this connection
    std::atomic<bool> connectionReady{false};  // secured: video and control may be sent
    std::atomic<bool> stopped{false};          // stop() ran; nothing new starts
    bool everConnected = false;                // a session was secured at least once
    bool reconnectingAfterEstablishedSession = false;  // the loss of the last one was reported
    RemoteDesktopSession desktopSession;  // the device's screen, desktop size and single-flight flag
    // Displays reported removed and a change counter (made by the capture half).
    std::shared_ptr<TopologyPolicyHandle> displayTopology;
    std::shared_ptr<TopologyMonitorHandle> topologyMonitor;  // the observer of display changes
    std::atomic<bool> captureSetupComplete{false};  // start-up brought the first capture up
    std::uint64_t topologyTimerGeneration = 0;      // makes an older delayed topology refresh stale
    std::uint64_t appliedTopologyRevision = 0;      // the topology change last applied
    std::optional<Continuation<PhoneInfo>> helloContinuation;  // start-up's parked wait for the hello
    std::shared_ptr<InputSink> inputInjector;  // the device's input as events on the captured display
    std::atomic<bool> captureIsExtended{false};  // the capture is of the virtual display
    // A physical display is mirrored because the device's desktop may not be resized.
    std::atomic<bool> physicalDisplayForControls{false};
    SteadyTime lastReceived;       // when the device was last heard from (the watchdog)
    std::int64_t dropsTotal = 0;   // frames dropped in the whole session
    const bool localCursor;        // the device draws the pointer: cursor messages are sent
    TimerHandle cursorTimer;       // the cursor-position timer
    CursorReport lastCursorSent;   // the last position sent
    std::uint64_t lastCursorPNGHash = 0;  // tells a changed cursor image from the last one sent
    std::uint32_t captureDisplayID = 0;   // the captured display
    struct Size {
        double width = 0, height = 0;
    } displayPointsSize;                   // its size in points
    std::vector<double> inputLatencies;   // touch latencies in milliseconds
    std::int64_t capFrames = 0;           // frames captured in the current rate window
    SteadyTime capWindowStart;            // start of that window
    std::int64_t framesSent = 0;          // video frames sent
    std::int64_t bytesSent = 0;           // video bytes sent in the statistics window
    SteadyTime statsWindowStart;          // start of the statistics window
    std::vector<std::function<void()>> wakeObservers;  // removers of the two wake observers
    std::shared_ptr<PictureHandle> lastPixelBuffer;    // the last captured picture (for replays)
    SteadyTime lastCaptureAt = SteadyTime::min();      // when it was captured
    // Raised by every USB dial and every teardown: older dial results and
    // delayed redials compare against it and give up.
    std::int64_t dialGeneration = 0;

private:
    MacSender(SenderEnvironment environment, SenderTransport transport, std::string endpointName, CaptureMode mode,
              StreamQuality quality, std::string pairingCode);

    TimeSource& time() { return env_.time; }
    std::string describeTransport() const;
    void deliverOnMain(std::function<void(MacSender&)> fn);

    // Transport (MacSenderTransport.cpp)
    void dial();
    void connectTo(const net::Endpoint& endpoint);
    void resolveAndConnect(const net::ServiceEndpoint& service);
    void handleConnectionState(net::ConnectionState state, std::error_code error,
                               const std::shared_ptr<net::Connection>& c);
    static Flow<void> dialUSB(std::weak_ptr<MacSender> weak, std::int64_t generation,
                              std::optional<std::string> udid, std::uint16_t port);
    void adoptUSBConnection(std::shared_ptr<net::Connection> tunnel, std::int64_t generation);
    void handleUSBConnectionState(net::ConnectionState state, std::error_code error,
                                  const std::shared_ptr<net::Connection>& c);
    void usbDialFailed(std::int64_t generation, const std::string& message);
    void redialIfCurrent(std::int64_t generation);
    void transportConnected(const std::shared_ptr<net::Connection>& c);
    void secureSessionEstablished();

    // Framed link (MacSenderLink.cpp)
    void readHeader(const std::shared_ptr<net::Connection>& c);
    void handleFrameHeader(std::optional<Bytes> data, std::error_code error, const std::shared_ptr<net::Connection>& c);
    void handleFramePayload(std::optional<Bytes> data, std::error_code error, std::uint32_t length,
                            const std::shared_ptr<net::Connection>& c);
    void handleFrame(const Bytes& payload, const std::shared_ptr<net::Connection>& c);

    // Handshake (MacSenderHandshake.cpp)
    void handleHandshakeMessage(const Bytes& payload, const std::shared_ptr<net::Connection>& c);
    void handleServerHello(const Bytes& payload, const std::shared_ptr<net::Connection>& c);
    void handleServerAccept(const Bytes& payload);
    void handleDeviceFailure(const Bytes& payload);
    void requestPairing(const std::string& message);
    void handshakeFailed(const std::string& message);

    // Control messages (MacSenderControl.cpp)
    void handleControlMessage(const Bytes& plaintext);
    void dispatchControlMessage(const std::string& type, const nlohmann::json& message);
    void handleHello(const nlohmann::json& message);
    void handleInput(const std::string& type, const nlohmann::json& message);

    // Periodic senders (MacSenderPeriodic.cpp)
    void sendPing();
    void runWatchdog();
    // Sender queue: runs the position timer and the image poll exactly while
    // a capture wants cursor reports and a device is secured.
    void rearmCursorReports();
    void cursorTick(std::uint64_t generation, SteadyTime due);
    void sendCursorPosition();
    void scheduleCursorImagePoll();
    void sendCursorImage();

    // Start-up (MacSenderStart.cpp)
    void awaitHello(Continuation<PhoneInfo> continuation);

    friend class MacSenderTestAccess;

    SenderEnvironment env_;
    std::unique_ptr<SerialQueue> queue_;  // "sender.video": the session's state lives here
    bool cursorPollRunning_ = false;      // main thread only
    std::uint64_t cursorTimerGeneration_ = 0;
    // A capture has started with the device drawing the pointer (sender queue).
    bool cursorReportsWanted_ = false;
    // Pixels per point of the display when the last cursor image was handled
    // (sender queue).
    double lastCursorScale_ = 1;
};

}  // namespace sv::sender
