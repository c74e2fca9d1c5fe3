/*
 * Shows that X11PermissionProbe takes its answers from the X display it is given: both permissions
 * are granted on the private test server and refused when the display cannot be reached.
 */
#include "platform/permissions/PermissionProbe.h"
#include "support/xvfb/XvfbServer.h"

#include <gtest/gtest.h>

namespace sv::permissions {
namespace {

TEST(PermissionProbe, ReachableServerWithXtestGrantsBoth) {
    SV_REQUIRE_X();
    X11PermissionProbe probe(testing::XvfbServer::shared()->display());
    EXPECT_TRUE(probe.screenRecordingGranted());
    EXPECT_TRUE(probe.accessibilityGranted());
    X11PermissionProbe fromEnvironment;  // DISPLAY is set to the private server
    EXPECT_TRUE(fromEnvironment.screenRecordingGranted());
}

TEST(PermissionProbe, UnreachableServerGrantsNothing) {
    // Relies on no server listening at this display number.
    X11PermissionProbe probe(":65000");
    EXPECT_FALSE(probe.screenRecordingGranted());
    EXPECT_FALSE(probe.accessibilityGranted());
}

}  // namespace
}  // namespace sv::permissions
