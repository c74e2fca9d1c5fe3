// The main of Qt test binaries: one QApplication on the private X server
// (QT_QPA_PLATFORM=xcb) for every test; listing the tests starts nothing.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "qt/QtTest.h"
#include "xvfb/XvfbServer.h"

namespace sv::testing {
bool qtOnX() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return platform && std::string(platform) == "xcb";
}
}  // namespace sv::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    std::string why;
    if (sv::testing::XvfbServer::shared(&why)) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        std::fprintf(stderr, "no private X server (%s): Qt runs offscreen, X tests are skipped\n",
                     why.c_str());
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // No desktop session of the developer's leaks into the tests.
    unsetenv("SESSION_MANAGER");
    auto app = std::make_unique<QApplication>(argc, argv);
    int rc = RUN_ALL_TESTS();
    app.reset();
    return rc;
}
