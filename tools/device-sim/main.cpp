// sundervale-device-sim: the simulated companion app for the demo and for
// people trying the Mac side by hand. See --help.

#include "CliOptions.h"
#include "DeviceSimulator.h"
#include "DecoderVideoSink.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

using namespace sv::devicesim;

namespace {

// Keeps lines whole: the main thread, the script thread and the verbose observer all print.
std::mutex outputMutex;

void print(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::cout << line << std::endl;
}

// Shows one detail per event, in a fixed preference: the video figures, else the decoding latency,
// else the text. A problem is added after whichever was chosen.
std::string describe(const Event& e) {
    std::string line = std::string("[") + std::to_string(e.connection) + "] " + eventKindName(e.kind);
    if (e.video) {
        line += " seq=" + std::to_string(e.video->sequence) + " bytes=" + std::to_string(e.video->annexBBytes) +
                (e.video->keyFrame ? " key" : "");
    } else if (e.latencyMs) {
        line += " latency=" + std::to_string(static_cast<long long>(*e.latencyMs)) + "ms";
    } else if (!e.text.empty()) {
        // Cuts long texts to 160 bytes, since a cursorImg message can carry a picture of many
        // thousand Base64 characters.
        line += " " + (e.text.size() > 160 ? e.text.substr(0, 160) + "…" : e.text);
    }
    if (!e.problem.empty()) line += "  !! " + e.problem;
    return line;
}

// Runs the steps in order on the script thread. It returns false when a wait times out or when
// `stopping` is found set before a step, and true once the last step is done. The result feeds the
// program's exit code.
bool runScript(DeviceSimulator& sim, const std::vector<ScriptStep>& script, const std::atomic<bool>& stopping) {
    using std::chrono::milliseconds;
    for (const auto& step : script) {
        if (stopping) return false;
        switch (step.kind) {
            case ScriptStep::Kind::Wait:
                // Waiting on the log wakes early only when asked to stop.
                sim.waitFor([&](const std::vector<Event>&) { return stopping.load(); }, milliseconds(step.number));
                break;
            case ScriptStep::Kind::WaitSecured:
                if (!sim.waitForCount(EventKind::Secured, 1, milliseconds(step.timeoutMs))) {
                    print("script: no secured connection in time");
                    return false;
                }
                break;
            case ScriptStep::Kind::WaitVideo:
                if (!sim.waitForCount(EventKind::Video, static_cast<std::size_t>(step.number), milliseconds(step.timeoutMs))) {
                    print("script: fewer than " + std::to_string(step.number) + " video frames in time");
                    return false;
                }
                break;
            case ScriptStep::Kind::Send: {
                std::string text = step.text;
                // The time is filled in when the step runs, so a ping after a long wait carries
                // its own sending time, in wall-clock milliseconds since 1970.
                if (step.stampPing)
                    text = message::ping(double(std::chrono::duration_cast<milliseconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count()));
                // An unsent message is reported but does not fail the script; the next steps still
                // run.
                if (!sim.send(text)) print("script: not sent (no secured connection): " + text);
                break;
            }
            // The step must carry a fault here, because the optional is dereferenced without a
            // test.
            case ScriptStep::Kind::Fault: sim.inject(*step.fault); break;
            case ScriptStep::Kind::Close: sim.closeConnection(); break;
        }
    }
    return true;
}

void printSummary(const SimulatorStats& s) {
    auto fixed = [](double v) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.1f", v);
        return std::string(buffer);
    };
    print("summary: connections=" + std::to_string(s.connections) + " secured=" + std::to_string(s.securedConnections) +
          " refused=" + std::to_string(s.refusedHandshakes) + " mode=" + (s.lastMode.empty() ? "-" : s.lastMode));
    print("summary: video frames=" + std::to_string(s.videoFrames) + " keyFrames=" + std::to_string(s.keyFrames) +
          " bytes=" + std::to_string(s.videoBytes) + " bitrate=" + fixed(s.videoMbps) + "Mbit/s");
    // Without samples there is no median or p99 to show, so the line is left out; the arrival line
    // below follows the same rule.
    if (s.decodeLatency.samples)
        print("summary: decoded=" + std::to_string(s.decodedFrames) + " latency capture-to-decoded median=" +
              fixed(s.decodeLatency.medianMs) + "ms p99=" + fixed(s.decodeLatency.p99Ms) + "ms");
    if (s.arrivalLatency.samples)
        print("summary: latency capture-to-arrival median=" + fixed(s.arrivalLatency.medianMs) +
              "ms p99=" + fixed(s.arrivalLatency.p99Ms) + "ms");
    print("summary: pongs=" + std::to_string(s.pongs) + " pings=" + std::to_string(s.pings) +
          " cursors=" + std::to_string(s.cursors) + " cursorImages=" + std::to_string(s.cursorImages) +
          " malformed=" + std::to_string(s.malformedMessages) + " protocolErrors=" + std::to_string(s.protocolErrors));
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (auto* error = std::get_if<std::string>(&parsed)) {
        std::cerr << "sundervale-device-sim: " << *error << "\n";
        // Exit code 2 means bad arguments; 1 stands for a failed start, script or picture save.
        return 2;
    }
    auto options = std::get<CliOptions>(std::move(parsed));
    if (options.help) {
        std::cout << usageText();
        return 0;
    }

    // Signals are taken by sigwait below, never by a handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must come before any thread is started, because new threads inherit this mask. A thread with
    // SIGINT or SIGTERM unblocked could take the signal, and its default action would end the
    // process without the summary.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::string decoderError;
    auto decoder = DecoderVideoSink::create(decoderError);
    // A missing decoder does not end the run: the simulator gets an empty sink, and `decoderError`
    // is kept for the message about the unsaved picture at the end.
    if (!decoder) std::cerr << "sundervale-device-sim: video is not decoded: " << decoderError << "\n";
    options.config.videoSink = decoder;

    std::unique_ptr<DeviceSimulator> sim;
    try {
        sim = std::make_unique<DeviceSimulator>(options.config);
        sim->start();
    } catch (const std::exception& e) {
        std::cerr << "sundervale-device-sim: " << e.what() << "\n";
        return 1;
    }
    // The observer runs on whichever thread appends the event, so its output goes through print
    // and its lock.
    if (options.verbose) sim->events().setObserver([](const Event& e) { print(describe(e)); });
    print(std::string("listening on ") + options.config.host + " port " + std::to_string(sim->port()) +
          " transport=" + transportName(options.config.transport) + " code=" + sim->pairingCode());
    // Written only after start() has returned, so the file holds the port the simulator reports.
    if (!options.portFile.empty()) {
        std::ofstream out(options.portFile);
        out << sim->port() << "\n";
        if (!out) std::cerr << "sundervale-device-sim: cannot write " << options.portFile << "\n";
    }

    std::atomic<bool> stopping{false}, scriptDone{false};
    // A plain bool is enough: the script thread writes it, and the main thread reads it only after
    // join. `scriptDone` is atomic because the loop below polls it while the script runs.
    bool scriptOk = true;
    std::thread scripter([&] {
        scriptOk = runScript(*sim, options.script, stopping);
        scriptDone = true;
    });

    // With no duration given the limit is 365 days, which in practice leaves the end to a signal
    // or to the script.
    auto deadline = std::chrono::steady_clock::now() + options.duration.value_or(std::chrono::hours(24 * 365));
    while (true) {
        if (options.exitAfterScript && scriptDone) break;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        // Slices of at most 200 ms let the loop notice a finished script soon. They also keep the
        // wait under one second, as the timespec below puts all of it in the nanoseconds field,
        // which must stay under 1,000,000,000; 200 ms is 200,000,000.
        auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(200));
        timespec wait{0, static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(slice).count())};
        // A positive result is the number of the signal taken. A timeout returns -1, and the loop
        // goes round to test the script and the deadline again.
        if (sigtimedwait(&signals, nullptr, &wait) > 0) break;
    }
    // The order matters: the flag tells the script to give up its remaining steps, join waits
    // until it no longer uses the simulator, and only then is the simulator stopped and its
    // figures printed.
    stopping = true;
    scripter.join();
    sim->stop();
    printSummary(sim->stats());
    if (!options.savePng.empty()) {
        std::string error;
        // Without a decoder the save is not tried and `error` stays empty, which is why the
        // message below falls back to `decoderError`.
        if (decoder && decoder->saveLastPicture(options.savePng, error)) {
            print("saved a decoded frame to " + options.savePng.string());
        } else {
            print("no decoded frame saved: " + (decoder ? error : decoderError));
            // A picture that was asked for but not saved fails the run, even if the script went
            // through.
            scriptOk = false;
        }
    }
    // A script ended by a signal or the deadline with steps left also gives 1; an empty script
    // counts as a success.
    return scriptOk ? 0 : 1;
}
