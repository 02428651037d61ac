// A Modbus RTU slave: one unit address, holding and input register images,
// coils and discrete inputs (sparse, unset entries read 0).
//
// Functions 1/2/3/4 read, 5/6 write one, 15/16 write several.  Exception
// replies: 01 for any other function, 02 when a table has declared ranges
// and the request reaches outside them, 03 for a bad count or frame length.
// Besides the standard function-6 frame it takes the 10-byte write of some
// leak detectors (unit, 6, start, count 1, value, CRC; no byte count) and
// answers it with the first 6 bytes and a CRC.  Frames with a wrong CRC get
// no answer; unit 0 (broadcast) writes are carried out without an answer.
//
// Keys (INI and Set/Get): "hr:ADDR", "ir:ADDR", "coil:ADDR", "di:ADDR",
// "hr32:ADDR" / "ir32:ADDR" for a 32-bit value in two registers, high word
// first, and "hrf:ADDR" / "irf:ADDR" for an IEEE-754 single in two registers,
// high word first ("hrf:6 = 230.5": 43 66 80 00), "hrfw:ADDR" / "irfw:ADDR"
// low word first.  Addresses are decimal or 0x-hex.  A value may carry a drift rule,
// "253~5": around 253, within +-5, a small random step per second; a value
// without one keeps the register's rule, centred on the new value ("N~0"
// ends the drift).  In a device's configuration every register gets its
// value once: keys and image lines that reach the same register (hr32:0x220
// and hr:0x221, an image line and a key) are refused.  Singles take no
// drift.
//
// Framing: a request ends when its function code tells the length (1 to 6,
// 15, 16, and the leak detectors' 10-byte write) and the CRC over it is good;
// any other request ends at the bus's silent gap.  Faults: every kind, the
// Modbus ones (wrong address, byte count, exception, bad CRC) with the CRC
// recomputed where the fault is not the CRC itself; an RTU frame has no
// transaction id to get wrong.
//
// The Modbus TCP slave and the breaker monitor (ModbusTcpSlave.cpp,
// BreakerUnit.cpp) are this slave with another framing or answer.
#ifndef QXSM_TOOLS_SIM_MODBUSSLAVE_H
#define QXSM_TOOLS_SIM_MODBUSSLAVE_H

#include "sim/SimBus.h"

#include <map>
#include <random>

namespace qxsim {

// CRC-16/MODBUS (the simulator's own, not the library's) of at most 255
// bytes; an RTU frame is at most 256 bytes, so its CRC never covers more.
uint16_t Crc16(const uint8_t* data, size_t len);
// True when 4 <= len <= 257 and the last two bytes are the CRC (low byte
// first) of the others.
bool CrcOk(const uint8_t* data, size_t len);
// Appends the CRC of all bytes of `frame`, low byte first.
void AppendCrc(std::vector<uint8_t>& frame);
// The answer of the units that give one byte per register they are asked
// for (the breaker monitors, the PD220-6): a good reply to a read of input
// registers (`req` function 4) rewritten so, the low byte of each; any other
// reply as it is.
void BytePerRegister(const std::vector<uint8_t>& req, std::vector<uint8_t>& reply);

class ModbusSlave : public Device {
public:
    enum Table { HR, IR, COIL, DI, TABLE_COUNT };

    explicit ModbusSlave(int unit);

    FrameCut Cut(const uint8_t* data, size_t len) const override;
    bool Handle(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) override;
    int UnitOf(const Bytes& frame) const override { return frame.empty() ? -1 : frame[0]; }
    bool CanShow(FaultKind kind, std::string* why) const override;
    void ApplyFault(const Fault& f, const Bytes& request, Bytes& reply,
                    uint32_t seed) const override;
    const char* Kind() const override { return "modbus"; }
    // "NAME KIND unit N hr 0=540 ...": the registers as they are.
    std::string Describe() const override;
    void Tick(double seconds) override;
    bool Set(const std::string& key, long value) override;
    bool Get(const std::string& key, long* value) const override;
    // What a read of the key's registers gets on the wire: the value (0 for
    // one never set), or "exception 02 (illegal data address)" outside the
    // declared ranges.
    bool GetText(const std::string& key, std::string* value) const override;
    int Unit() const override { return m_unit; }

    // Value with an optional drift rule ("540", "0x21C", "-5", "253~5"); for
    // a single a decimal number ("230.5", "-1e3") without one.
    bool SetText(const std::string& key, const std::string& value, std::string* err) override;
    // Declares the addresses of a table ("0-15", "0x220-0x225,0x2A0"); once a
    // table has ranges, requests outside them get exception 02.
    bool SetRanges(Table t, const std::string& text, std::string* err);
    // The factory of kind "modbus": unit=N plus the keys above,
    // "hr.range=..." etc. and "image=FILE" (lines "hr 0 540", "ir 1 253~3",
    // "coil 2 1"; '#' or ';' comments).
    static std::unique_ptr<Device> Create(const DeviceConf& conf, std::string* err);

protected:
    // A personality built on this slave: the unit from the section, then
    // every other key as the "modbus" kind takes it.
    template <class T>
    static std::unique_ptr<Device> CreateAs(const DeviceConf& conf, std::string* err) {
        int unit = 0;
        if (!conf.Unit(&unit, err)) return nullptr;
        return Configure(std::unique_ptr<ModbusSlave>(new T(unit)), conf, err);
    }
    static std::unique_ptr<Device> Configure(std::unique_ptr<ModbusSlave> dev,
                                             const DeviceConf& conf, std::string* err);
    // A key of the personality's own as a register key: *key and *value
    // rewritten ("breaker:2" = "open" as "ir:1" = "1"); false with *err when
    // it is one of its own and the value is wrong.  The slave itself has
    // none.
    // The exception codes a slave answers with.
    enum ExceptionCode : uint8_t { EX_FUNCTION = 1, EX_ADDRESS = 2, EX_VALUE = 3 };
    // The exception answer to `req` with `code`, from this slave's unit.
    void Exception(const std::vector<uint8_t>& req, uint8_t code,
                   std::vector<uint8_t>& reply) const;
    // The same, for a request handler that answers (true: a reply is made).
    bool Refuse(const std::vector<uint8_t>& req, uint8_t code, std::vector<uint8_t>& reply) const {
        Exception(req, code, reply);
        return true;
    }
    virtual bool MapKey(std::string* key, std::string* value, std::string* err) const {
        (void)key;
        (void)value;
        (void)err;
        return true;
    }

private:
    enum Form : uint8_t {
        INT,        // an integer in 1 or 2 registers, high word first
        FLOAT,      // an IEEE single, high word first
        FLOAT_LOW,  // an IEEE single, low word first
    };
    struct Key {
        Table table;
        uint16_t addr;
        int width;  // registers: 1, or 2 for a 32-bit value
        Form form;
    };
    struct Drift {
        Key key;
        long center;
        long amplitude;
        long value;
    };

    // The length of the whole request at the front, 0 when not known yet.
    static size_t Length(const uint8_t* data, size_t len);
    static bool ParseKey(const std::string& text, Key* key);
    bool InRange(Table t, unsigned start, unsigned count) const;
    void Store(const Key& k, long value);
    long Load(const Key& k) const;
    bool ReadBits(Table t, const std::vector<uint8_t>& req, std::vector<uint8_t>& reply);
    bool ReadRegs(Table t, const std::vector<uint8_t>& req, std::vector<uint8_t>& reply);
    bool WriteRegs(uint16_t start, const uint8_t* data, unsigned count);

    int m_unit;
    mutable std::mutex m_mu;
    std::map<uint16_t, uint16_t> m_regs[2];  // HR, IR
    std::map<uint16_t, bool> m_bits[2];      // COIL, DI
    std::vector<std::pair<unsigned, unsigned>> m_ranges[TABLE_COUNT];
    std::vector<Drift> m_drift;
    double m_tickLeft = 0;
    std::mt19937 m_rng;
};

}  // namespace qxsim

#endif
