// The host kit's driver channel on a device file: opened as it is (no line
// settings), read as the driver reads, its descriptor what a module issues
// ioctl on; a missing driver says why.
#include <gtest/gtest.h>

#include <string>

#include "hostkit/DriverPort.h"

namespace {

TEST(DriverPort, ADeviceFileIsOpenedAsItIsAndReadAsTheDriverReads) {
    CDriverPort port;
    ASSERT_EQ(1, port.SetDevice("/dev/zero"));
    EXPECT_FALSE(port.IsStandIn());
    ASSERT_EQ(1, port.Open(0)) << port.LastError();
    EXPECT_GE(port.GetHandle(), 0);
    EXPECT_EQ(SERPORT_CHANNEL_TYPE_DRIVER, port.GetChannelType());
    EXPECT_STREQ("/dev/zero", port.GetSerDef());
    char b[2] = {'x', 'x'};
    EXPECT_EQ(1, port.Read(b, 1, 0));
    EXPECT_EQ(0, b[0]);
    EXPECT_EQ('x', b[1]);
    EXPECT_EQ(1, port.Purge());
    EXPECT_EQ(1, port.Close());
    EXPECT_EQ(0, port.IsOpen());

    CDriverPort missing;
    ASSERT_EQ(1, missing.SetDevice("/nonexistent/qxdo"));
    EXPECT_EQ(0, missing.Open(0));
    EXPECT_NE(std::string::npos, std::string(missing.LastError()).find("/nonexistent/qxdo"))
        << missing.LastError();
    EXPECT_EQ(0, missing.SetDevice(""));
}

}  // namespace
