// The layer between the modules and the unit's own devices (the GPIO driver,
// the relay driver): the real calls by default, a test's while installed,
// the GPIO path from the environment, and the relay driver stand-in behind a
// socket the host hands over.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bench/Bench.h"
#include "core/Devices.h"

using namespace bench;

namespace {

struct Record {
    uint16_t command, value;
};

// The environment variable as it was, again at the end.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : m_name(name) {
        const char* v = getenv(name);
        m_had = v != nullptr;
        if (v) m_value = v;
    }
    ~EnvGuard() {
        if (m_had)
            setenv(m_name, m_value.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    std::string m_value;
};

TEST(Devices, TheGpioPathIsTheDriverUnlessTheEnvironmentNamesAnother) {
    EnvGuard env("QXSM_GPIO_DEVICE");
    unsetenv("QXSM_GPIO_DEVICE");
    EXPECT_STREQ("/dev/gpio", qxsm::GpioPath());
    setenv("QXSM_GPIO_DEVICE", "", 1);
    EXPECT_STREQ("/dev/gpio", qxsm::GpioPath());
    setenv("QXSM_GPIO_DEVICE", "/tmp/board/gpio.rec", 1);
    EXPECT_STREQ("/tmp/board/gpio.rec", qxsm::GpioPath()) << "read at every open";
}

// A record file read with the real calls gives its records in turn, as the
// driver fills them: the stand-in a simulator keeps.
TEST(Devices, RealCallsReadARecordFileInTurn) {
    TempDir dir;
    const Record records[2] = {{18, 0xFFFE}, {17, 0x00F0}};
    const std::string path = dir.File("gpio.rec");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(2u, fwrite(records, sizeof records[0], 2, f));
    fclose(f);

    const int fd = qxsm::DevOpen(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Record r = {18, 0};
    EXPECT_EQ(4, qxsm::DevRead(fd, &r, sizeof r));
    EXPECT_EQ(0xFFFE, r.value);
    r = {17, 0};
    EXPECT_EQ(4, qxsm::DevRead(fd, &r, sizeof r));
    EXPECT_EQ(0x00F0, r.value);
    EXPECT_EQ(0, qxsm::DevRead(fd, &r, sizeof r)) << "the end of the file";
    EXPECT_EQ(0, qxsm::DevClose(fd));

    EXPECT_EQ(-1, qxsm::DevOpen(dir.File("none").c_str(), O_RDONLY));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(-1, qxsm::DevOpen(nullptr, O_RDONLY));
    // A file is no relay driver: the real ioctl refuses it.
    const int file = open(path.c_str(), O_RDONLY);
    EXPECT_EQ(-1, qxsm::DevIoctl(file, 0, 17));
    close(file);
}

struct Recorded {
    std::string calls;
    static int Open(const char* path, int flags, void* ctx) {
        static_cast<Recorded*>(ctx)->calls +=
            std::string("open ") + path + " " + std::to_string(flags) + ";";
        return 7;
    }
    static ssize_t Read(int fd, void*, size_t n, void* ctx) {
        static_cast<Recorded*>(ctx)->calls +=
            "read " + std::to_string(fd) + " " + std::to_string(n) + ";";
        return -1;
    }
    static int Ioctl(int fd, unsigned long req, long arg, void* ctx) {
        static_cast<Recorded*>(ctx)->calls += "ioctl " + std::to_string(fd) + " " +
                                              std::to_string(req) + " " + std::to_string(arg) + ";";
        return 5;
    }
};

// Installed calls take every call; an entry left out is the real call; a
// null table restores them all.
TEST(Devices, InstalledCallsReplaceTheRealOnesUntilRemoved) {
    Recorded rec;
    const qxsm::DeviceCalls calls = {.open = &Recorded::Open,
                                     .read = &Recorded::Read,
                                     .close = nullptr,
                                     .ioctl = &Recorded::Ioctl,
                                     .ctx = &rec};
    qxsm::SetDeviceCalls(&calls);
    char buf[4];
    EXPECT_EQ(7, qxsm::DevOpen("/dev/gpio", O_RDONLY));
    EXPECT_EQ(-1, qxsm::DevRead(7, buf, 4));
    EXPECT_EQ(5, qxsm::DevIoctl(7, 1, 17));
    EXPECT_EQ(-1, qxsm::DevClose(-1)) << "the real close";
    qxsm::SetDeviceCalls(nullptr);
    EXPECT_EQ("open /dev/gpio 0;read 7 4;ioctl 7 1 17;", rec.calls);
    EXPECT_EQ(-1, qxsm::DevOpen("/nonexistent/gpio", O_RDONLY)) << "the real calls again";
}

// A relay driver stand-in behind a socket: the request and the argument go
// out as a frame, the driver's result comes back; what was waiting before
// the request is not its answer.
TEST(Devices, AnIoctlOnASocketIsAFrameToTheStandIn) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    const unsigned char stale[] = {'i', 9, 9, 9, 9};
    ASSERT_EQ(5, write(sv[1], stale, sizeof stale));
    Bytes got;
    std::thread driver = AnswerOneFrame(sv[1], 9, &got, Hex("69 FE FF FF FF"));  // -2
    EXPECT_EQ(-2, qxsm::DevIoctl(sv[0], 1, 0x12345678));
    driver.join();
    EXPECT_EQ("69 01 00 00 00 78 56 34 12", HexOf(got));

    // A stand-in that answers something else, or goes away, fails the call.
    std::thread wrong = AnswerOneFrame(sv[1], 9, &got, Hex("78 00 00 00 00"));
    EXPECT_EQ(-1, qxsm::DevIoctl(sv[0], 0, 1));
    EXPECT_EQ(EIO, errno);
    wrong.join();
    close(sv[1]);
    EXPECT_EQ(-1, qxsm::DevIoctl(sv[0], 0, 1));
    EXPECT_EQ(EIO, errno);
    close(sv[0]);
}

}  // namespace
