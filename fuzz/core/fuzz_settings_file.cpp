// The settings file as found at start-up: whatever it holds, loading gives a
// usable store (a file that does not parse is moved aside) and every typed
// read answers.

#include <filesystem>
#include <fstream>
#include <string>

#include "core/Settings.h"
#include "support/TempFolder.h"

using namespace sv;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::TempFolder folder("settings");
    auto file = folder.path / "settings.json";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    {
        Settings settings(file);
        for (const char* key : {"autostart", "host", "port", "mode", "quality", "lastTarget", "localCursor",
                                "pixfmt", "diagnosticLogging", "setup.finished", "x"}) {
            (void)settings.contains(key);
            (void)settings.readBool(key);
            (void)settings.readInteger(key);
            (void)settings.readDouble(key);
            (void)settings.readString(key);
            (void)settings.readData(key);
        }
    }
    // A file moved aside stays for the user; here each input starts afresh.
    for (auto& entry : fs::directory_iterator(folder.path)) fs::remove(entry.path());
    return 0;
}
