// A Modbus TCP slave (kind "modbus-tcp"): the registers, functions, keys and
// exceptions of the RTU slave (ModbusSlave.h), framed with the MBAP header
// instead of a CRC:
//   transaction (2 bytes), protocol 0 (2), length (2: the bytes after it),
//   unit (1), PDU (function and data)
// The reply echoes the transaction id and the unit.  It answers requests to
// its own unit only; unit 0 is a broadcast (writes carried out, no answer).
// A device of this kind answers on any bus; on a TCP bus it is a Modbus TCP
// device, as a host's TCP channel meets one.
//
// Framing: a request is whole when its header's length has arrived; a valid
// header whose frame is not whole yet waits for the rest (TCP may cut a
// frame in two); bytes that are no MBAP header (a protocol other than 0, a
// length outside 2..254) end at the bus's silent gap.
//
// Faults: silence, late, slow, short, garbage, flip (any byte stream);
// wrongaddr (another unit byte), wrongtid (another transaction id),
// exception, wrongbytecount (the PDU's byte count + 2, the MBAP length
// kept); badcrc makes no sense: the frame has no CRC.
#include "sim/ModbusSlave.h"

namespace qxsim {

namespace {

const size_t MBAP_HEADER = 6;  // transaction, protocol, length
const unsigned MIN_LENGTH = 2, MAX_LENGTH = 254;

unsigned Word(const Bytes& f, size_t at) {
    return static_cast<unsigned>((f[at] << 8) | f[at + 1]);
}

void SetWord(Bytes& f, size_t at, unsigned v) {
    f[at] = static_cast<uint8_t>((v >> 8) & 0xFF);
    f[at + 1] = static_cast<uint8_t>(v & 0xFF);
}

class ModbusTcpSlave : public ModbusSlave {
public:
    explicit ModbusTcpSlave(int unit) : ModbusSlave(unit) {}

    static std::unique_ptr<Device> Create(const DeviceConf& conf, std::string* err) {
        return CreateAs<ModbusTcpSlave>(conf, err);
    }

    FrameCut Cut(const uint8_t* data, size_t len) const override {
        if (!data || len == 0) return FrameCut::AtGap();
        if (len >= 4 && (data[2] != 0 || data[3] != 0)) return FrameCut::AtGap();
        if (len < MBAP_HEADER) return FrameCut::WaitMore();
        const unsigned length = static_cast<unsigned>((data[4] << 8) | data[5]);
        if (length < MIN_LENGTH || length > MAX_LENGTH) return FrameCut::AtGap();
        const size_t whole = MBAP_HEADER + length;
        return len >= whole ? FrameCut::At(whole) : FrameCut::WaitMore();
    }

    bool Handle(const Bytes& req, Bytes& reply) override {
        reply.clear();
        if (req.size() < MBAP_HEADER + MIN_LENGTH || Word(req, 2) != 0 ||
            Word(req, 4) != req.size() - MBAP_HEADER || (req[6] != Unit() && req[6] != 0))
            return false;
        // The same request as an RTU frame: unit, PDU, CRC.
        Bytes rtu(req.begin() + MBAP_HEADER, req.end());
        AppendCrc(rtu);
        Bytes answer;
        if (!ModbusSlave::Handle(rtu, answer) || answer.size() < 4) return false;
        answer.resize(answer.size() - 2);  // no CRC on TCP
        reply.assign(req.begin(), req.begin() + 4);
        reply.push_back(static_cast<uint8_t>(answer.size() >> 8));
        reply.push_back(static_cast<uint8_t>(answer.size() & 0xFF));
        reply.insert(reply.end(), answer.begin(), answer.end());
        return true;
    }

    int UnitOf(const Bytes& frame) const override {
        return frame.size() > MBAP_HEADER ? frame[MBAP_HEADER] : -1;
    }

    bool CanShow(FaultKind kind, std::string* why) const override {
        if (kind == FaultKind::WrongEcho || kind == FaultKind::BadEnd)
            return ModbusSlave::CanShow(kind, why);
        if (kind != FaultKind::BadCrc) return true;
        return CannotShow(kind, "a Modbus TCP frame has no CRC", why);
    }

    void ApplyFault(const Fault& f, const Bytes& req, Bytes& reply, uint32_t seed) const override {
        if (reply.size() < MBAP_HEADER + 2) return;
        switch (f.kind) {
            case FaultKind::WrongAddr: reply[MBAP_HEADER] = FaultUnit(f, reply[MBAP_HEADER]); break;
            case FaultKind::WrongTid:
                SetWord(reply, 0,
                        f.param >= 1 && f.param <= 65535
                            ? static_cast<unsigned>(f.param)
                            : (req.size() >= 2 ? Word(req, 0) + 1 : Word(reply, 0) + 1));
                break;
            case FaultKind::WrongByteCount:
                if (reply.size() >= MBAP_HEADER + 3 && reply[7] >= 1 && reply[7] <= 4)
                    reply[8] = static_cast<uint8_t>(reply[8] + 2);
                break;
            case FaultKind::Exception: {
                const uint8_t fn = req.size() > 7 ? req[7] : reply[7];
                reply.resize(MBAP_HEADER + 3);
                SetWord(reply, 4, 3);
                reply[7] = static_cast<uint8_t>(fn | 0x80);
                reply[8] = static_cast<uint8_t>(f.param & 0xFF);
                break;
            }
            default: Device::ApplyFault(f, req, reply, seed); break;
        }
    }

    const char* Kind() const override { return "modbus-tcp"; }
};

}  // namespace

std::unique_ptr<Device> CreateModbusTcpSlave(const DeviceConf& conf, std::string* err) {
    return ModbusTcpSlave::Create(conf, err);
}

}  // namespace qxsim
