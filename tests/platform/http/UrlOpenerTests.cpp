#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/http/UrlOpener.h"

namespace sv::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in opener that writes its arguments, one a line, to a file.
struct FakeOpener {
    fs::path dir = fs::temp_directory_path() / ("sundervale-opener-" + std::to_string(::getpid()));
    fs::path program = dir / "fake-open";
    fs::path output = dir / "arguments";

    FakeOpener() {
        fs::create_directories(dir);
        std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                               << output.string() << ".tmp\"\nmv \"" << output.string() << ".tmp\" \""
                               << output.string() << "\"\n";
        fs::permissions(program, fs::perms::owner_all);
    }
    ~FakeOpener() { fs::remove_all(dir); }
    // Waits for the opener to have run.
    std::string arguments() const {
        for (auto deadline = std::chrono::steady_clock::now() + 60s;
             std::chrono::steady_clock::now() < deadline;) {
            std::ifstream in(output);
            if (in) {
                std::stringstream s;
                s << in.rdbuf();
                return s.str();
            }
            std::this_thread::sleep_for(5ms);
        }
        return "<never ran>";
    }
};

TEST(UrlOpenerTests, TheUrlIsOneArgumentAndNoShellReadsIt) {
    FakeOpener fake;
    DesktopUrlOpener opener(fake.program.string());
    // Characters a shell would act on, inside a URL the parser accepts.
    auto url = Url::parse("https://sundervale.test/a;touch${IFS}pwned?q=$(id)&r=`id`|x#frag'\"");
    ASSERT_TRUE(url);
    ASSERT_TRUE(opener.open(*url));
    EXPECT_EQ(fake.arguments(), url->text() + "\n");
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST(UrlOpenerTests, AnOpenerThatCannotStartReportsFalse) {
    DesktopUrlOpener missing("/nonexistent/sundervale-opener");
    EXPECT_FALSE(missing.open(*Url::parse("https://sundervale.test/")));
    DesktopUrlOpener empty{""};
    EXPECT_FALSE(empty.open(*Url::parse("https://sundervale.test/")));
    DesktopUrlOpener opener;
    EXPECT_FALSE(opener.open(Url()));
}

}  // namespace
}  // namespace sv::http
