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
    void startCursorTimer();
    // Sender queue only: the session's own log.
    diagnostics::LogSink& log() { return env_.log; }
    const SenderEnvironment& environment() const { return env_; }

    // --- Callbacks, set by the controller after construction ---------------
    // Delivered on the main executor; read at delivery time.
    std::function<void(MacConnectionPhase)> onPhase;                 // 1
    std::function<void(const std::string&)> onStatus;                 // 2
    std::function<void(std::int64_t framesSent, double mbps)> onStats;  // 3
    std::function<void(const std::string&)> onPairingRequired;        // 4
    std::function<void()> onSecurityEstablished;                      // 5
    std::function<void()> onSecurityLost;                             // 6

    // --- Stored fields ------------------------------------------------------
    // Capture objects (7, 8, 10, 36, 41) are written by the capture flows and
    // by stop() from other threads, under captureLock.
    std::mutex captureLock;
    std::shared_ptr<CaptureStreamHandle> stream;                     // 7
    std::shared_ptr<VideoEncoderHandle> encoder;                      // 8
    std::shared_ptr<net::Connection> connection;                      // 9
    std::shared_ptr<VirtualDisplayHandle> virtualDisplay;             // 10
    // 11: queue_ (below)
    const Bytes startCode{0, 0, 0, 1};                                // 12
    // Why the identity could not be loaded; what a handshake reports then.
    std::string identityFailure;
    std::shared_ptr<const securechannel::SecureIdentity> identity;    // 13
    std::shared_ptr<securechannel::SecureSession> secureSession;      // 14
    std::optional<Bytes> pendingPairingSecret;                        // 15
    std::optional<Bytes> pendingTranscript;                           // 16
    std::optional<Bytes> pendingPeerPublicKey;                        // 17
    std::string pendingPeerName;                                      // 18
    bool pendingPairingIsNew = false;                                 // 19
    const SenderTransport transport;                                  // 20
    const std::string endpointName;                                   // 21
    const CaptureMode mode;                                           // 22
    const StreamQuality quality;                                      // 23
    const std::string pairingCode;                                    // 24
    std::int64_t pendingSends = 0;                                    // 25
    const std::int64_t maxPendingSends = 3;                           // 26
    std::int64_t dropsThisWindow = 0;                                 // 27
    bool needsKeyframe = true;                                        // 28
    bool reportedVideoForConnection = false;                          // 29
    std::atomic<bool> connectionReady{false};                         // 30
    std::atomic<bool> stopped{false};                                 // 31
    bool everConnected = false;                                       // 32
    bool reconnectingAfterEstablishedSession = false;                 // 33
    RemoteDesktopSession desktopSession;                              // 34
    std::shared_ptr<TopologyPolicyHandle> displayTopology;            // 35 (made by the capture half)
    std::shared_ptr<TopologyMonitorHandle> topologyMonitor;           // 36
    std::atomic<bool> captureSetupComplete{false};                    // 37
    std::uint64_t topologyTimerGeneration = 0;                        // 38
    std::uint64_t appliedTopologyRevision = 0;                        // 39
    std::optional<Continuation<PhoneInfo>> helloContinuation;         // 40
    std::shared_ptr<InputSink> inputInjector;                         // 41
    std::atomic<bool> captureIsExtended{false};                       // 42
    std::atomic<bool> physicalDisplayForControls{false};              // 43
    SteadyTime lastReceived;                                          // 44
    std::int64_t dropsTotal = 0;                                      // 45
    const bool localCursor;                                           // 46
    TimerHandle cursorTimer;                                          // 47
    CursorReport lastCursorSent;                                      // 48
    std::uint64_t lastCursorPNGHash = 0;                              // 49
    std::uint32_t captureDisplayID = 0;                               // 50
    struct Size {
        double width = 0, height = 0;
    } displayPointsSize;                                              // 51
    std::vector<double> inputLatencies;                               // 52
    std::int64_t capFrames = 0;                                       // 53
    SteadyTime capWindowStart;                                        // 54
    std::int64_t framesSent = 0;                                      // 55
    std::int64_t bytesSent = 0;                                       // 56
    SteadyTime statsWindowStart;                                      // 57
    std::vector<std::function<void()>> wakeObservers;                 // 58 (removers)
    std::shared_ptr<PictureHandle> lastPixelBuffer;                   // 59
    SteadyTime lastCaptureAt = SteadyTime::min();                     // 60
    std::int64_t dialGeneration = 0;                                  // 61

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
    void cursorTick(std::uint64_t generation, SteadyTime due);
    void sendCursorPosition();
    void scheduleCursorImagePoll();
    void sendCursorImage();

    // Start-up (MacSenderStart.cpp)
    void awaitHello(Continuation<PhoneInfo> continuation);

    friend class MacSenderTestAccess;

    SenderEnvironment env_;
    std::unique_ptr<SerialQueue> queue_;  // 11
    bool cursorPollRunning_ = false;      // main thread only
    std::uint64_t cursorTimerGeneration_ = 0;
    // Pixels per point of the display when the last cursor image was handled
    // (sender queue).
    double lastCursorScale_ = 1;
};

}  // namespace sv::sender
