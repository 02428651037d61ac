// Register maps of the electricity meters as data: per model the requests
// it sends and, per request, a table of (field, register, width and word
// order, signedness, scale, device factor) that one decoder walks.  The
// notation follows the meters' descriptions:
//   R(n)  register n, unsigned 16 bits      S(n)  register n, signed 16 bits
//   L(n)  registers n, n+1, n the high half  W(n)  registers n, n+1, n the LOW half
//   Q(n)  registers n .. n+3, n most significant (64 bits)
//   F(n)  the bits of L(n) as an IEEE single FW(n) the bits of W(n) as a single
//   |F|(n) F(n) without its sign
// Integer arithmetic is 32-bit and wraps (the meters' own counters do);
// division truncates toward zero, unsigned unless the register is signed.
// Steps written "v·0.4" are taken in double precision as written, steps on
// singles in single precision; every conversion to the block truncates
// toward zero (ElecToInt).
#ifndef QXSM_MODULES_POWER_SMELECMAP_H
#define QXSM_MODULES_POWER_SMELECMAP_H

#include <cstdint>

#include "core/SMExchange.h"
#include "modules/power/SMElec.h"

namespace elec {

using Fld = CSMElec::Field;

// The fields by their names, for the tables.
constexpr Fld Ygzdn = CSMElec::Ygzdn, Zyggl = CSMElec::Zyggl, Ayggl = CSMElec::Ayggl,
              Byggl = CSMElec::Byggl, Cyggl = CSMElec::Cyggl, Zwggl = CSMElec::Zwggl,
              Awggl = CSMElec::Awggl, Bwggl = CSMElec::Bwggl, Cwggl = CSMElec::Cwggl,
              Zszgl = CSMElec::Zszgl, Aszgl = CSMElec::Aszgl, Bszgl = CSMElec::Bszgl,
              Cszgl = CSMElec::Cszgl, Zglys = CSMElec::Zglys, Aglys = CSMElec::Aglys,
              Bglys = CSMElec::Bglys, Cglys = CSMElec::Cglys, Pl = CSMElec::Pl, Ady = CSMElec::Ady,
              Bdy = CSMElec::Bdy, Cdy = CSMElec::Cdy, Adl = CSMElec::Adl, Bdl = CSMElec::Bdl,
              Cdl = CSMElec::Cdl;

// How the register bits are taken.
enum Enc : unsigned char {
    kEncR,     // R(n)
    kEncS,     // S(n)
    kEncL,     // L(n)
    kEncW,     // W(n)
    kEncWs,    // W(n) as a signed 32-bit number
    kEncQ,     // Q(n)
    kEncF,     // F(n)
    kEncAbsF,  // |F|(n)
    kEncFW,    // FW(n)
};

// What is done with the value.
enum Op : unsigned char {
    kOpAs,     // the value (a single: truncated)
    kOpTimes,  // value × k (a single: multiplied in single precision)
    kOpOver,   // value ÷ k (a single: divided in single precision)
    kOpReal,   // trunc(value · k · k2) in double precision
    kOpZero,   // the field is set to 0 (no register)
};

// A factor of the device record (nParam) or of the meter's own registers.
enum Fac : unsigned char {
    kFacOne,
    kFacK,     // nParam when above 0, else 1, cut to 16 bits
    kFacVr,    // voltage ratio: (nParam ÷ 2000) mod 2000 when above 1, else 1
    kFacCr,    // current ratio: nParam mod 2000 when above 1, else 1
    kFacVk,    // the high 16 bits of nParam, 1 when 0
    kFacIk,    // the low 16 bits of nParam, 1 when 0
    kFacVkIk,  // Vk · Ik
    kFacM,     // the model's factor register (Model::mReg)
};

// One field of the block from one register (pair).  The factor multiplies
// the scaled value: fac · (value ÷ k); in kOpReal it multiplies the integer
// value before the conversion (trunc(fac · value · k)); on a single it
// multiplies the scaled single (trunc(F · k · fac), the factor as a single).
struct Row {
    unsigned char field;
    unsigned short reg;
    Enc enc;
    Op op;
    Fac fac;
    double k;
    double k2;

    constexpr Row Times(double v) const { return Row{field, reg, enc, kOpTimes, fac, v, 1.0}; }
    constexpr Row Over(double v) const { return Row{field, reg, enc, kOpOver, fac, v, 1.0}; }
    constexpr Row Real(double v, double v2 = 1.0) const {
        return Row{field, reg, enc, kOpReal, fac, v, v2};
    }
    constexpr Row By(Fac f) const { return Row{field, reg, enc, op, f, k, k2}; }
    // Registers the row reads (0 for a zero row).
    constexpr int Words() const {
        return op == kOpZero ? 0 : (enc == kEncR || enc == kEncS) ? 1 : enc == kEncQ ? 4 : 2;
    }
};

constexpr Row RowOf(Fld f, int n, Enc e) {
    return Row{
        static_cast<unsigned char>(f), static_cast<unsigned short>(n), e, kOpAs, kFacOne, 1.0, 1.0};
}
constexpr Row R(Fld f, int n) {
    return RowOf(f, n, kEncR);
}
constexpr Row S(Fld f, int n) {
    return RowOf(f, n, kEncS);
}
constexpr Row L(Fld f, int n) {
    return RowOf(f, n, kEncL);
}
constexpr Row W(Fld f, int n) {
    return RowOf(f, n, kEncW);
}
constexpr Row Ws(Fld f, int n) {
    return RowOf(f, n, kEncWs);
}
constexpr Row Q(Fld f, int n) {
    return RowOf(f, n, kEncQ);
}
constexpr Row F(Fld f, int n) {
    return RowOf(f, n, kEncF);
}
constexpr Row AbsF(Fld f, int n) {
    return RowOf(f, n, kEncAbsF);
}
constexpr Row FW(Fld f, int n) {
    return RowOf(f, n, kEncFW);
}
constexpr Row Zero(Fld f) {
    Row r = RowOf(f, 0, kEncR);
    r.op = kOpZero;
    return r;
}

// How a reply is checked, as the meter's description says.  Every reply is
// also confirmed as this unit's answer to the request (unit, function, byte
// count), so an exception answer fails a CRC model as it fails a CRC+E one.
enum Check : unsigned char {
    kCheckCrc,   // CRC-16 in the last two bytes
    kCheckCrcE,  // CRC-16, and no exception answer
    kCheckNone,  // no checksum; the registers decoded must still have arrived
};

// One request of a reader, written as a sentence: the function (0: the
// reader's own) and the registers first..last, then its reply wait, the
// capacity Read is called with, the check, and what else it does:
//   Regs(3, 0, 19).Wait(k200).Cap(60).Purge().Zero().Decode(kRows)
// reads registers 0-19 with function 3, 200 ms after a purge, at most 60
// bytes with a CRC, clears the block once the reply is confirmed and
// decodes kRows.  Unsaid: no wait, no purge, the block kept, a CRC, at
// least one byte, nothing decoded (the registers wait for a later step).
struct Step {
    unsigned char func;
    unsigned short first, last;
    SMWait wait;
    int cap;
    int minLen;
    Check check;
    bool purge;
    bool zero;
    const Row* rows;
    int nRows;

    constexpr Step Wait(SMWait w) const {
        Step s = *this;
        s.wait = w;
        return s;
    }
    constexpr Step Cap(int bytes) const {
        Step s = *this;
        s.cap = bytes;
        return s;
    }
    // Fewer bytes fail the reply before anything else is looked at.
    constexpr Step AtLeast(int bytes) const {
        Step s = *this;
        s.minLen = bytes;
        return s;
    }
    constexpr Step Checked(Check c) const {
        Step s = *this;
        s.check = c;
        return s;
    }
    constexpr Step Purge() const {
        Step s = *this;
        s.purge = true;
        return s;
    }
    constexpr Step Zero() const {
        Step s = *this;
        s.zero = true;
        return s;
    }
    template <int N>
    constexpr Step Decode(const Row (&r)[N]) const {
        Step s = *this;
        s.rows = r;
        s.nRows = N;
        return s;
    }
};
constexpr Step Regs(unsigned char func, unsigned short first, unsigned short last) {
    return Step{func, first, last, SMWait::None(), 0, 1, kCheckCrc, false, false, nullptr, 0};
}

// A reader: its model's name and its requests, in order.
//   ModelOf("DTSD1352", kDtsd1352Steps).FactorAt(142)
struct Model {
    const char* name;  // the reader's model
    const Step* steps;
    int nSteps;
    unsigned short mReg;  // the register of factor kFacM (0: none)

    // The register that holds the meter's own factor (kFacM).
    constexpr Model FactorAt(unsigned short reg) const { return Model{name, steps, nSteps, reg}; }
};
template <int N>
constexpr Model ModelOf(const char* name, const Step (&steps)[N]) {
    return Model{name, steps, N, 0};
}

template <int N>
constexpr int Count(const Row (&)[N]) {
    return N;
}

// The registers of the replies of one poll, by register number.
struct Image {
    enum { kParts = 6, kRegs = 125 };
    // One reply: `count` registers from `first`.  Readers ask for a register
    // only where it arrived (0 otherwise).
    struct Part {
        unsigned short first;
        int count;
        unsigned short regs[kRegs];

        uint32_t R(int reg) const;
        int32_t S(int reg) const { return static_cast<int16_t>(R(reg)); }
        uint32_t L(int reg) const { return (R(reg) << 16) | R(reg + 1); }
        uint32_t W(int reg) const { return (R(reg + 1) << 16) | R(reg); }
        float F(int reg) const;
        float FW(int reg) const;
    };
    Part parts[kParts];  // in the order of the requests
    int n = 0;

    void Add(unsigned short first, const SMReply& r);
    // The newest reply that holds registers reg .. reg+words-1, or null.
    const Part* Find(int reg, int words) const;
    uint32_t R(int reg) const;
    uint32_t L(int reg) const;
    uint32_t W(int reg) const;
};

// The device factors of one poll.
struct Factors {
    uint32_t k, vr, cr, vk, ik;
};
Factors FactorsOf(const tagSMItem* item);

// Decodes the rows whose registers arrived into `block`; the rows decoded.
int Decode(const Model& m, const Row* rows, int nRows, const Image& img, const Factors& fx,
           unsigned short base, int32_t* block);

// Conversions to the block.  NaN becomes 0; a value beyond the int range
// becomes the nearest int (INT32_MAX or INT32_MIN); anything else is
// truncated toward zero.
int32_t ElecToInt(float v);
int32_t ElecToInt(double v);

// Where the library's Modbus TCP transaction counter stands (for tests
// that replay a recorded exchange; the library never sets it).
void SetNextTcpTransaction(unsigned short tid);

// Every model table (for the checks of the tables themselves).
const Model* const* IntegerModels(int* n);
const Model* const* FloatModels(int* n);

}  // namespace elec

#endif
