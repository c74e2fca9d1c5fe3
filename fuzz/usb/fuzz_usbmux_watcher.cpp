// The USB device watcher against a daemon whose answers come from the input:
// the event stream of the listening connection, the device list and the
// device-name tunnel. Each input is one round, ended by the stream's end.

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <thread>

#include "MiniUsbmuxd.h"
#include "core/Executor.h"
#include "core/Time.h"
#include "support/log/RecordingLog.h"
#include "usb/UsbmuxDeviceWatcher.h"

using namespace sv;
using namespace sv::usb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    MiniUsbmuxd daemon;
    daemon.setReply("Listen", in.ConsumeRandomLengthString(4096));
    daemon.setReply("ListDevices", in.ConsumeRandomLengthString(4096));
    daemon.setReply("Connect", in.ConsumeRemainingBytesAsString());
    // The retry waits on a clock that never moves, so a round is not repeated.
    ManualExecutor main;
    ManualTimeSource limits;
    testing::RecordingLog log;
    {
        UsbmuxDeviceWatcher watcher(
            main, log, [](const std::vector<UsbmuxDevice>&) {},
            Usbmux(Usbmux::Options{daemon.socketPath(), seconds(5), &limits}));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!log.contains("usbmux watcher: ") && std::chrono::steady_clock::now() < deadline) {
            main.runUntilIdle();
            std::this_thread::yield();
        }
        main.runUntilIdle();
    }
    main.runUntilIdle();
    return 0;
}
