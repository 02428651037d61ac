// A serial JPEG camera (kind "camera"): requests 56 00 CMD N and N bytes,
// answers 76 00 CMD STATUS N and N bytes.  It knows
//   26        reset: 76 00 26 00, then its greeting, which ends "Init end"
//   36 01 C   frame control: 00 freezes the frame (a new snapshot), 03
//             resumes the live picture
//   34 01 00  the frozen picture's length, 4 bytes most significant first
//   32 0C ... the picture: 76 00 32 00 00, the bytes from the offset (bytes
//             6-9 of the request) for the length (10-13), 76 00 32 00 00
//   31 ...    settings (compression, image size): taken, 76 00 31 00 00
// and answers any other command with status 03 (not supported).  Each
// freeze takes a new picture: the test card with its square one step on
// (sim/TestPicture.h), or the JPEG file of `image`.
//
// Keys (INI, and `set` at run time):
//   width = N, height = N   the test card's size (default 160 x 120)
//   image = FILE            serve this JPEG file instead of the test card
// `get DEV shots` counts the snapshots, `get DEV length` is the frozen
// picture's length.  A picture slowly: `fault DEV slow 1` (1 ms between bytes).
#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "sim/SimBus.h"
#include "sim/TestPicture.h"
#include "textkit/TextKit.h"

namespace qxsim {

namespace {

const uint8_t kRequest = 0x56, kAnswer = 0x76;
const char kGreeting[] =
    "VC0703 1.00\r\nCtrl infr exist\r\nUser-defined sensor\r\n525\r\nInit end\r\n";

class CameraDevice : public Device {
public:
    FrameCut Cut(const uint8_t* d, size_t len) const override {
        if (len < 1) return FrameCut::WaitMore();
        if (d[0] != kRequest) return FrameCut::AtGap();
        if (len < 4) return FrameCut::WaitMore();
        const size_t whole = 4u + d[3];
        return len >= whole ? FrameCut::At(whole) : FrameCut::WaitMore();
    }

    bool Handle(const Bytes& req, Bytes& reply) override {
        reply.clear();
        if (req.size() < 4 || req[0] != kRequest || req[1] != 0 || req.size() != 4u + req[3])
            return false;
        const uint8_t cmd = req[2];
        std::lock_guard<std::mutex> lock(m_mu);
        switch (cmd) {
            case 0x26:
                m_frozen = false;
                reply = {kAnswer, 0x00, 0x26, 0x00};
                reply.insert(reply.end(), kGreeting, kGreeting + sizeof kGreeting - 1);
                return true;
            case 0x36:
                if (req.size() != 5 || req[4] > 3) break;
                if (req[4] == 0) {
                    m_frozen = true;
                    m_picture = TakePicture();
                } else if (req[4] == 3) {
                    m_frozen = false;
                }
                reply = {kAnswer, 0x00, 0x36, 0x00, 0x00};
                return true;
            case 0x34: {
                if (!m_frozen) m_picture = TakePicture();
                const uint32_t n = static_cast<uint32_t>(m_picture.size());
                reply = {kAnswer,
                         0x00,
                         0x34,
                         0x00,
                         0x04,
                         static_cast<uint8_t>(n >> 24),
                         static_cast<uint8_t>(n >> 16),
                         static_cast<uint8_t>(n >> 8),
                         static_cast<uint8_t>(n)};
                return true;
            }
            case 0x32: {
                if (req.size() != 16) break;
                const uint32_t from = Be32(&req[6]), len = Be32(&req[10]);
                const Bytes head = {kAnswer, 0x00, 0x32, 0x00, 0x00};
                reply = head;
                if (from < m_picture.size()) {
                    const size_t n = std::min<size_t>(len, m_picture.size() - from);
                    reply.insert(reply.end(), m_picture.begin() + from,
                                 m_picture.begin() + static_cast<long>(from + n));
                }
                reply.insert(reply.end(), head.begin(), head.end());
                return true;
            }
            case 0x31:
                ++m_settings;
                reply = {kAnswer, 0x00, 0x31, 0x00, 0x00};
                return true;
            default: break;
        }
        reply = {kAnswer, 0x00, cmd, 0x03, 0x00};
        return true;
    }

    const char* Kind() const override { return "camera"; }
    int Unit() const override { return -1; }

    std::string Describe() const override {
        std::lock_guard<std::mutex> lock(m_mu);
        std::ostringstream os;
        os << Name() << " camera "
           << (m_image.empty()
                   ? std::to_string(m_width) + "x" + std::to_string(m_height) + " test card"
                   : "image " + m_imagePath)
           << ", " << m_shots << " snapshots" << (m_frozen ? ", frozen" : "");
        return os.str();
    }

    bool SetText(const std::string& key, const std::string& value, std::string* err) override {
        const std::string k = qxtext::Lower(qxtext::Trim(key));
        if (k == "image") {
            std::ifstream in(value, std::ios::binary);
            Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) {
                if (err) *err = "image: " + value + " is no JPEG file";
                return false;
            }
            std::lock_guard<std::mutex> lock(m_mu);
            m_image = b;
            m_imagePath = value;
            return true;
        }
        int v = 0;
        if ((k == "width" || k == "height") && qxtext::ParseInt(value, &v) && v >= 8 && v <= 2048) {
            std::lock_guard<std::mutex> lock(m_mu);
            (k == "width" ? m_width : m_height) = v;
            return true;
        }
        if (err)
            *err = k == "width" || k == "height"
                       ? key + ": expected 8 to 2048 pixels"
                       : "unknown key '" + key + "' (width, height, image)";
        return false;
    }

    bool Get(const std::string& key, long* value) const override {
        const std::string k = qxtext::Lower(qxtext::Trim(key));
        std::lock_guard<std::mutex> lock(m_mu);
        if (k == "shots")
            *value = static_cast<long>(m_shots);
        else if (k == "length")
            *value = static_cast<long>(m_picture.size());
        else if (k == "width")
            *value = m_width;
        else if (k == "height")
            *value = m_height;
        else
            return false;
        return true;
    }

private:
    static uint32_t Be32(const uint8_t* p) {
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    }
    Bytes TakePicture() {
        ++m_shots;
        return m_image.empty() ? TestPictureJpeg(m_width, m_height, m_shots) : m_image;
    }

    mutable std::mutex m_mu;
    int m_width = 160, m_height = 120;
    Bytes m_image;
    std::string m_imagePath;
    Bytes m_picture;
    bool m_frozen = false;
    unsigned m_shots = 0;
    unsigned m_settings = 0;
};

}  // namespace

std::unique_ptr<Device> CreateCameraDevice(const DeviceConf& conf, std::string* err) {
    auto dev = std::make_unique<CameraDevice>();
    for (const ConfKey& kv : conf.keys) {
        std::string e;
        const bool file = qxtext::Lower(kv.key) == "image";
        if (!dev->SetText(kv.key, file ? JoinPath(conf.baseDir, kv.value) : kv.value, &e)) {
            if (err) *err = conf.Where(kv.line) + e;
            return nullptr;
        }
    }
    return dev;
}

}  // namespace qxsim
