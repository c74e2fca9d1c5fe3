/*
 * Checks how a desktop settings program is picked from a search path and started. Small shell
 * scripts placed in temporary folders act as the programs and write down how they were called, so
 * the test can compare the choice with the actual launch.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "netdiag/NetworkSettingsLauncher.h"

namespace sv::netdiag {
namespace {

namespace fs = std::filesystem;

// Creates a unique folder and removes it with its contents; the removal ignores errors, because
// throwing from a destructor would end the process.
struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "sv-settings-tool-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A stand-in tool that records its argument vector.
void writeTool(const fs::path& file, const fs::path& record) {
    // The script writes its own path and then each argument on a line of its own. It writes to a
    // temporary name and renames it at the end, so once the record exists it is complete.
    std::ofstream(file) << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > "
                        << record.string() << ".tmp\nmv " << record.string() << ".tmp " << record.string()
                        << "\n";
    fs::permissions(file, fs::perms::owner_all);
}

TEST(NetworkSettingsLauncher, FirstKnownToolOnThePathWinsAndStartsWithItsArguments) {
    TempFolder a, b;
    auto record = a.path / "called";
    writeTool(b.path / "nm-connection-editor", record);
    writeTool(b.path / "gnome-control-center", record);
    // This tool sits in the folder searched first and still loses, which shows that the order of
    // the tool list outranks the order of the path.
    writeTool(a.path / "systemsettings", record);
    // An entry that is not absolute is never searched.
    std::string searchPath = "relative/bin::" + a.path.string() + ":" + b.path.string();

    auto tool = findNetworkSettingsTool(searchPath);
    EXPECT_EQ(tool.program, (b.path / "gnome-control-center").string()) << "the tool list's order decides";
    EXPECT_EQ(tool.arguments, std::vector<std::string>{"network"});

    ASSERT_TRUE(launchNetworkSettings(searchPath));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The launched script runs on its own, so its record may appear some time after the launch
    // call has returned.
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(record);
    std::string program, argument, extra;
    std::getline(in, program);
    std::getline(in, argument);
    EXPECT_EQ(program, (b.path / "gnome-control-center").string());
    EXPECT_EQ(argument, "network");
    // A third line would mean a second argument was passed.
    EXPECT_FALSE(std::getline(in, extra));
}

TEST(NetworkSettingsLauncher, NothingWhenNoToolIsInstalled) {
    TempFolder a;
    fs::create_directory(a.path / "gnome-control-center");  // a folder is not a program
    // A newly created file has no execute permission, so a matching name alone is not enough.
    std::ofstream(a.path / "nm-connection-editor") << "not executable\n";
    EXPECT_TRUE(findNetworkSettingsTool(a.path.string()).program.empty());
    EXPECT_FALSE(launchNetworkSettings(a.path.string()));
    EXPECT_FALSE(launchNetworkSettings(""));
}

}  // namespace
}  // namespace sv::netdiag
