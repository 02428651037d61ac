// The electricity meters' one exchange and register decoder, and the
// readers of the meters whose registers hold integers.  Each reader names
// its requests and its register map (tables below, a sample reply above
// each); the few with arithmetic of their own keep it beside their table.
#include <cmath>
#include <cstring>

#include "modules/power/SMElec.h"
#include "modules/power/SMElecMap.h"

namespace elec {

// ---------------------------------------------------------------- registers

void Image::Add(unsigned short first, const SMReply& r) {
    if (n >= kParts) return;
    Part& p = parts[n++];
    p.first = first;
    p.count = r.regs < kRegs ? r.regs : static_cast<int>(kRegs);
    for (int i = 0; i < p.count; ++i) p.regs[i] = r.Reg(i);
}

const Image::Part* Image::Find(int reg, int words) const {
    // The newest reply first: a reader's rows read the reply they belong to
    // before the replies of earlier requests (holding and input registers
    // share their numbers).
    for (int i = n - 1; i >= 0; --i) {
        const Part& p = parts[i];
        if (reg >= p.first && reg + words <= p.first + p.count) return &p;
    }
    return nullptr;
}

uint32_t Image::Part::R(int reg) const {
    const int i = reg - first;
    return (i >= 0 && i < count) ? regs[i] : 0u;
}

namespace {

float FloatOf(uint32_t bits) {
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

float Image::Part::F(int reg) const {
    return FloatOf(L(reg));
}
float Image::Part::FW(int reg) const {
    return FloatOf(W(reg));
}

uint32_t Image::R(int reg) const {
    const Part* p = Find(reg, 1);
    return p ? p->R(reg) : 0u;
}
uint32_t Image::L(int reg) const {
    const Part* p = Find(reg, 2);
    return p ? p->L(reg) : 0u;
}
uint32_t Image::W(int reg) const {
    const Part* p = Find(reg, 2);
    return p ? p->W(reg) : 0u;
}

// ---------------------------------------------------------------- arithmetic

int32_t ElecToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0) return INT32_MAX;
    if (v <= -2147483649.0) return INT32_MIN;
    return static_cast<int32_t>(v);  // truncation toward zero
}

int32_t ElecToInt(float v) {
    return ElecToInt(static_cast<double>(v));  // every single is a double exactly
}

Factors FactorsOf(const tagSMItem* item) {
    const int p = item ? item->nParam : 0;
    Factors f;
    f.k = p > 0 ? static_cast<uint16_t>(p) : 1u;
    const int vr = (p / 2000) % 2000, cr = p % 2000;
    f.vr = vr > 1 ? static_cast<uint32_t>(vr) : 1u;
    f.cr = cr > 1 ? static_cast<uint32_t>(cr) : 1u;
    const uint32_t u = static_cast<uint32_t>(p);
    f.vk = (u >> 16) ? (u >> 16) : 1u;
    f.ik = (u & 0xFFFFu) ? (u & 0xFFFFu) : 1u;
    return f;
}

namespace {

uint32_t FactorOf(Fac fac, const Factors& fx, const Model& m, const Image& img) {
    switch (fac) {
        case kFacOne: break;
        case kFacK: return fx.k;
        case kFacVr: return fx.vr;
        case kFacCr: return fx.cr;
        case kFacVk: return fx.vk;
        case kFacIk: return fx.ik;
        case kFacVkIk: return fx.vk * fx.ik;
        case kFacM: return m.mReg ? img.R(m.mReg) : 1u;
    }
    return 1u;
}

int32_t Single(const Row& row, const Image::Part& p, int reg, uint32_t fac) {
    float x = row.enc == kEncFW ? p.FW(reg) : p.F(reg);
    if (row.enc == kEncAbsF) x = std::fabs(x);
    switch (row.op) {
        case kOpTimes: x = x * static_cast<float>(row.k); break;
        case kOpOver: x = x / static_cast<float>(row.k); break;
        case kOpReal: return ElecToInt(static_cast<double>(x) * row.k * row.k2);
        case kOpAs:
        case kOpZero: break;
    }
    if (row.fac != kFacOne) x = x * static_cast<float>(fac);
    return ElecToInt(x);
}

int32_t Quad(const Row& row, const Image::Part& p, int reg, uint32_t fac) {
    uint64_t v = (static_cast<uint64_t>(p.L(reg)) << 32) | p.L(reg + 2);
    if (row.op == kOpOver) v /= static_cast<uint64_t>(row.k);
    if (row.op == kOpTimes) v *= static_cast<uint64_t>(row.k);
    return static_cast<int32_t>(static_cast<uint32_t>(v) * fac);  // cut to 32 bits
}

int32_t Integer(const Row& row, const Image::Part& p, int reg, uint32_t fac) {
    const bool isSigned = row.enc == kEncS || row.enc == kEncWs;
    uint32_t v;
    switch (row.enc) {
        case kEncS: v = static_cast<uint32_t>(p.S(reg)); break;
        case kEncL: v = p.L(reg); break;
        case kEncW:
        case kEncWs: v = p.W(reg); break;
        default: v = p.R(reg); break;
    }
    const uint32_t k = static_cast<uint32_t>(row.k);
    switch (row.op) {
        case kOpTimes: v = v * k; break;
        case kOpOver:
            v = isSigned ? static_cast<uint32_t>(static_cast<int32_t>(v) / static_cast<int32_t>(k))
                         : v / k;
            break;
        case kOpReal: {
            const uint32_t x = fac * v;
            const double d =
                isSigned ? static_cast<double>(static_cast<int32_t>(x)) : static_cast<double>(x);
            return ElecToInt(d * row.k * row.k2);
        }
        case kOpAs:
        case kOpZero: break;
    }
    return static_cast<int32_t>(fac * v);
}

}  // namespace

int Decode(const Model& m, const Row* rows, int nRows, const Image& img, const Factors& fx,
           unsigned short base, int32_t* block) {
    int done = 0;
    for (int i = 0; rows && i < nRows; ++i) {
        const Row& row = rows[i];
        if (row.field >= CSMElec::kFields) continue;
        if (row.op == kOpZero) {
            block[row.field] = 0;
            ++done;
            continue;
        }
        const int reg = row.reg + base;
        const Image::Part* p = img.Find(reg, row.Words());
        if (!p) continue;  // not in a reply: never read
        const uint32_t fac = FactorOf(row.fac, fx, m, img);
        switch (row.enc) {
            case kEncF:
            case kEncAbsF:
            case kEncFW: block[row.field] = Single(row, *p, reg, fac); break;
            case kEncQ: block[row.field] = Quad(row, *p, reg, fac); break;
            default: block[row.field] = Integer(row, *p, reg, fac); break;
        }
        ++done;
    }
    return done;
}

}  // namespace elec

// ---------------------------------------------------------------- the exchange

using namespace elec;

// The transaction number of the next Modbus TCP request: one counter for
// the library's life, 1 at load, wrapping after 65535, whichever manager or
// module object asks (a meter server sees every request numbered anew).
namespace {
unsigned short g_cmdid = 1;
}

unsigned short CSMElec::NextTcpTransaction() {
    return g_cmdid++;
}

void elec::SetNextTcpTransaction(unsigned short tid) {
    g_cmdid = tid;
}

int CSMElec::RunModel(const Model& md, ISerBase* ser, int addr, int wait, Image* img,
                      unsigned char func, unsigned short base, bool tcp) {
    img->n = 0;
    const Factors fx = FactorsOf(m_pItem);
    for (int i = 0; i < md.nSteps; ++i) {
        const Step& s = md.steps[i];
        const unsigned short first = static_cast<unsigned short>(s.first + base);
        const SMCrc crc = tcp ? kTcpHeader : s.check == kCheckNone ? kCrcNone : kCrcTail;
        const SMAsk ask = {.func = func ? func : s.func,
                           .count = static_cast<unsigned short>(s.last - s.first + 1),
                           .purge = s.purge,
                           .wait = s.wait,
                           .cap = s.cap,
                           .minLen = s.minLen,
                           .crc = crc,
                           .shape = kShapeRead};
        SMReply r;
        const int got = tcp ? ReadRegsTcp(ser, NextTcpTransaction(), addr, first, ask, wait, &r)
                            : ReadRegs(ser, addr, first, ask, wait, &r);
        if (got < 0) return 0;
        img->Add(first, r);
        if (s.zero) ClearValues();
        Decode(md, s.rows, s.nRows, *img, fx, base, m_val);
    }
    return 1;
}

// ---------------------------------------------------------------- the integer models

namespace {

constexpr SMWait k100 = SMWait::Default(100);
constexpr SMWait k200 = SMWait::Default(200);

// Truncating signed division of a 32-bit product.
int32_t SDiv(uint32_t product, int32_t d) {
    return static_cast<int32_t>(product) / d;
}

// clang-format off

// nOption 0, HCxxx.  The meter's PT and CT settings (registers 2, 3), its
// energy counter (64-65) and the measurements (192-206); the block is
// computed by the reader from the three replies.
// 01 03 28 00 00 00 00 00 01 00 01 ...           registers 0-19: PT 1, CT 1
// 01 03 04 00 00 30 39 2E 21                     E = 12345
// 01 03 1E 08 FC 08 FC 08 FC 01 F4 ...           192-206: 2300 2300 2300 500 ...
const Step kHCxxxSteps[] = {
    Regs(3, 0, 19).Wait(k200).Cap(60),
    Regs(3, 64, 65).Cap(40),
    Regs(3, 192, 206).Cap(40).Purge(),
};
const Model kHCxxx = ModelOf("HCxxx", kHCxxxSteps);

// nOption 1, KINGWEB: registers 33-64; the current code (low byte of 35)
// scales the currents, nParam2 multiplies the energy.
// 01 03 40 <r33 .. r64> CRC
const Row kKingwebRows[] = {
    R(Ady, 37), R(Bdy, 38), R(Cdy, 39),
    R(Ayggl, 46), R(Byggl, 47), R(Cyggl, 48), R(Zyggl, 49),
    R(Awggl, 50), R(Bwggl, 51), R(Cwggl, 52), R(Zwggl, 53),
    R(Aglys, 54), R(Bglys, 55), R(Cglys, 56), R(Zglys, 57),
    R(Aszgl, 58), R(Bszgl, 59), R(Cszgl, 60), R(Zszgl, 61),
    R(Pl, 62),
};
const Step kKingwebSteps[] = {Regs(3, 33, 64).Cap(100).Purge().Decode(kKingwebRows)};
const Model kKingweb = ModelOf("KINGWEB", kKingwebSteps);

// nOption 2, WBxxx: registers 0-56.
// 01 03 72 <r0 .. r56> CRC
const Row kWbRows[] = {
    L(Ygzdn, 0),
    R(Zyggl, 34).Times(10), R(Ayggl, 35).Times(10), R(Byggl, 36).Times(10), R(Cyggl, 37).Times(10),
    R(Zwggl, 38).Times(10), R(Awggl, 39).Times(10), R(Bwggl, 40).Times(10), R(Cwggl, 41).Times(10),
    R(Zszgl, 42).Times(10), R(Aszgl, 43).Times(10), R(Bszgl, 44).Times(10), R(Cszgl, 45).Times(10),
    R(Zglys, 46), R(Aglys, 47), R(Bglys, 48), R(Cglys, 49),
    R(Pl, 50), R(Ady, 51), R(Bdy, 52), R(Cdy, 53), R(Adl, 54), R(Bdl, 55), R(Cdl, 56),
};
const Step kWbSteps[] = {Regs(3, 0, 56).Cap(120).Purge().Decode(kWbRows)};
const Model kWb = ModelOf("WBxxx", kWbSteps);

// nOption 3, AYNX: powers at 256-283, currents, voltages and energy at
// 512-539; no checksum (the replies must still be this unit's answer with
// every register asked for).  The voltages are computed by the reader.
// 01 03 38 <r256 .. r283>     01 03 38 <r512 .. r539>
const Row kAynxPowers[] = {
    L(Zyggl, 256), L(Zwggl, 258), L(Zszgl, 260),
    L(Ayggl, 262), L(Byggl, 264), L(Cyggl, 266),
    L(Awggl, 268), L(Bwggl, 270), L(Cwggl, 272),
    L(Aszgl, 274), L(Bszgl, 276), L(Cszgl, 278),
    R(Zglys, 280), R(Aglys, 281), R(Bglys, 282), R(Cglys, 283),
};
const Row kAynxLines[] = {
    L(Adl, 512).Times(10), L(Bdl, 514).Times(10), L(Cdl, 516).Times(10),
    L(Ygzdn, 528).Times(100), R(Pl, 538).Real(0.01),
};
const Step kAynxSteps[] = {
    Regs(3, 256, 283).Cap(100).Checked(kCheckNone).Purge().Decode(kAynxPowers),
    Regs(3, 512, 539).Cap(100).Checked(kCheckNone).Decode(kAynxLines),
};
const Model kAynx = ModelOf("AYNX", kAynxSteps);

// nOption 4, WYG: registers 7-25 (powers in tenths of a kW, taken as
// trunc(v·0.1·1000); the power factor as trunc(v·0.01·1000)), then 29-34.
// The energy (registers 24, 25 and nParam2) is computed by the reader.
// 01 03 26 <r7 .. r25> CRC     01 03 0C <r29 .. r34> CRC
const Row kWygPowers[] = {
    R(Pl, 7), R(Zglys, 8).Real(0.01, 1000), Zero(Aglys), Zero(Bglys), Zero(Cglys),
    R(Ayggl, 9).Real(0.1, 1000), R(Byggl, 10).Real(0.1, 1000), R(Cyggl, 11).Real(0.1, 1000),
    R(Zyggl, 12).Real(0.1, 1000), R(Awggl, 13).Real(0.1, 1000), R(Bwggl, 14).Real(0.1, 1000),
    R(Cwggl, 15).Real(0.1, 1000), R(Zwggl, 16).Real(0.1, 1000), R(Aszgl, 17).Real(0.1, 1000),
    R(Bszgl, 18).Real(0.1, 1000), R(Cszgl, 19).Real(0.1, 1000), R(Zszgl, 20).Real(0.1, 1000),
};
const Row kWygLines[] = {
    R(Ady, 29), R(Bdy, 30), R(Cdy, 31),
    R(Adl, 32).Times(10), R(Bdl, 33).Times(10), R(Cdl, 34).Times(10),
};
const Step kWygSteps[] = {
    Regs(3, 7, 25).Cap(50).Purge().Decode(kWygPowers),
    Regs(3, 29, 34).Cap(50).Decode(kWygLines),
};
const Model kWyg = ModelOf("WYG", kWygSteps);

// nOption 5, DTSD1352: measurements 97-119, the multiplier M (142), the
// energy counter (0-1); each request purged first, 100 ms before the first
// read only.  The block is decoded once the three replies are there.
// 01 03 2E <r97 .. r119> CRC    01 03 04 77 77 00 03 11 9C: M = 3    01 03 04 <r0 r1> CRC
const Row kDtsd1352Rows[] = {
    R(Ady, 97), R(Bdy, 98), R(Cdy, 99),
    R(Adl, 100).By(kFacM), R(Bdl, 101).By(kFacM), R(Cdl, 102).By(kFacM),
    R(Ayggl, 103).By(kFacM), R(Byggl, 104).By(kFacM), R(Cyggl, 105).By(kFacM),
    R(Zyggl, 106).By(kFacM), R(Awggl, 107).By(kFacM), R(Bwggl, 108).By(kFacM),
    R(Cwggl, 109).By(kFacM), R(Zwggl, 110).By(kFacM), R(Aszgl, 111).By(kFacM),
    R(Bszgl, 112).By(kFacM), R(Cszgl, 113).By(kFacM), R(Zszgl, 114).By(kFacM),
    R(Aglys, 115).Times(10), R(Bglys, 116).Times(10), R(Cglys, 117).Times(10),
    R(Zglys, 118).Times(10), R(Pl, 119).Times(10),
    L(Ygzdn, 0).By(kFacM).Real(0.01, 1000),
};
const Step kDtsd1352Steps[] = {
    Regs(3, 97, 119).Wait(k100).Cap(60).Purge(),
    Regs(3, 141, 142).Cap(60).Purge(),
    Regs(3, 0, 1).Cap(60).Purge().Decode(kDtsd1352Rows),
};
const Model kDtsd1352 = ModelOf("DTSD1352", kDtsd1352Steps).FactorAt(142);

// nOption 6, XJJC: input registers 0-56 (at least 4 bytes); computed by the
// reader (sign bits in register 29, real-number steps).
// 01 04 72 <r0 .. r56> CRC
const Step kXjjcSteps[] = {Regs(4, 0, 56).Cap(300).AtLeast(4).Purge()};
const Model kXjjc = ModelOf("XJJC", kXjjcSteps);

// nOption 8, DAM3503A: the voltage and current ranges (holding 256-257),
// then input registers 0-38; computed by the reader.
// 01 03 04 <VR IR> CRC    01 04 4E <r0 .. r38> CRC
const Step kDamSteps[] = {
    Regs(3, 256, 257).Wait(k200).Cap(120),
    Regs(4, 0, 38).Wait(k200).Cap(120),
};
const Model kDam = ModelOf("DAM3503A", kDamSteps);

// nOption 10 and 13, JPMCWB: 110 registers from S = 100, 210 or 320
// (nParam 0, 1, 2), numbered here from S; over Modbus TCP for nOption 13.
// 01 03 DC <k0 .. k109> CRC
const Row kJpmcwbRows[] = {
    R(Adl, 0).Times(10), R(Bdl, 1).Times(10), R(Cdl, 2).Times(10),
    R(Ady, 3), R(Bdy, 4), R(Cdy, 5),
    R(Ayggl, 6).Times(100), R(Byggl, 7).Times(100), R(Cyggl, 8).Times(100),
    R(Aglys, 9), R(Bglys, 10), R(Cglys, 11), R(Pl, 12).Times(100),
    R(Aszgl, 13).Times(100), R(Bszgl, 14).Times(100), R(Cszgl, 15).Times(100),
    R(Awggl, 16).Times(100), R(Bwggl, 17).Times(100), R(Cwggl, 18).Times(100),
    L(Ygzdn, 26).Times(1000),
};
const Step kJpmcwbSteps[] = {Regs(3, 0, 109).Wait(k200).Cap(512).Zero().Decode(kJpmcwbRows)};
const Model kJpmcwb = ModelOf("JPMCWB", kJpmcwbSteps);

// nOption 12, DDSD1352, single-phase: registers 0-17.
// 01 03 24 <r0 .. r17> CRC
const Row kDdsdRows[] = {
    L(Ygzdn, 0).Times(10), R(Ady, 11), R(Adl, 12),
    R(Zyggl, 13), R(Ayggl, 13), R(Zwggl, 14), R(Awggl, 14),
    R(Zszgl, 15), R(Aszgl, 15), R(Zglys, 16), R(Aglys, 16), R(Pl, 17),
    Zero(Byggl), Zero(Cyggl), Zero(Bwggl), Zero(Cwggl), Zero(Bszgl), Zero(Cszgl),
    Zero(Bglys), Zero(Cglys), Zero(Bdy), Zero(Cdy), Zero(Bdl), Zero(Cdl),
};
const Step kDdsdSteps[] = {Regs(3, 0, 17).Wait(k100).Cap(60).Purge().Decode(kDdsdRows)};
const Model kDdsd = ModelOf("DDSD1352", kDdsdSteps);

// nOption 14, SPM33: registers 0-49.  The apparent powers, left open by the
// meter's description within registers 46-50, are taken from the four
// registers of the request there: A 46, B 47, C 48, total 49, in tenths of
// a VA like the meter's other powers.
// 01 03 64 <r0 .. r49> CRC
const Row kSpm33Rows[] = {
    R(Ady, 3).Over(10), R(Bdy, 4).Over(10), R(Cdy, 5).Over(10),
    R(Adl, 6).Over(10), R(Bdl, 7).Over(10), R(Cdl, 8).Over(10),
    Ws(Zyggl, 10).Over(10), Ws(Zwggl, 12).Over(10), R(Zglys, 14),
    R(Ayggl, 15).Over(10), R(Byggl, 16).Over(10), R(Cyggl, 17).Over(10),
    R(Awggl, 18).Over(10), R(Bwggl, 19).Over(10), R(Cwggl, 20).Over(10),
    R(Aglys, 21), R(Bglys, 22), R(Cglys, 23), R(Pl, 24), L(Ygzdn, 25).Over(10),
    R(Aszgl, 46).Over(10), R(Bszgl, 47).Over(10), R(Cszgl, 48).Over(10), R(Zszgl, 49).Over(10),
};
const Step kSpm33Steps[] = {Regs(3, 0, 49).Wait(k100).Cap(256).Purge().Zero().Decode(kSpm33Rows)};
const Model kSpm33 = ModelOf("SPM33", kSpm33Steps);

// nOption 15, ELCLXD: register 40 first (its value is not used), then 0-74.
// 01 03 02 BE EF 88 68 (not used)    01 03 96 <r0 .. r74> CRC
const Row kElclxdRows[] = {
    L(Adl, 0).Over(10), L(Bdl, 2).Over(10), L(Cdl, 4).Over(10),
    L(Ady, 6), L(Bdy, 8), L(Cdy, 10),
    Q(Ayggl, 18).Over(10), Q(Byggl, 22).Over(10), Q(Cyggl, 26).Over(10), Q(Zyggl, 30).Over(10),
    Q(Awggl, 34).Over(10), Q(Bwggl, 38).Over(10), Q(Cwggl, 42).Over(10), Q(Zwggl, 46).Over(10),
    L(Aszgl, 52).Times(10), L(Bszgl, 56).Times(10), L(Cszgl, 60).Times(10), L(Zszgl, 64).Times(10),
    R(Aglys, 66), R(Bglys, 67), R(Cglys, 68), R(Zglys, 69), R(Pl, 70), L(Ygzdn, 73),
};
const Step kElclxdSteps[] = {
    Regs(3, 40, 40).Wait(k100).Cap(256).Purge(),
    Regs(3, 0, 74).Wait(k100).Cap(256).Zero().Decode(kElclxdRows),
};
const Model kElclxd = ModelOf("ELCLXD", kElclxdSteps);

// nOption 17 and 21, ENT500M_INT: registers 70-99, holding (17) or input
// (21) registers.
// 01 03 3C <r70 .. r99> CRC
const Row kEntIntRows[] = {
    R(Ady, 70), R(Bdy, 71), R(Cdy, 72),
    R(Adl, 76).Over(10), R(Bdl, 77).Over(10), R(Cdl, 78).Over(10),
    R(Ayggl, 79), R(Byggl, 80), R(Cyggl, 81), R(Zyggl, 82),
    R(Awggl, 83), R(Bwggl, 84), R(Cwggl, 85), R(Zwggl, 86),
    R(Aszgl, 87), R(Bszgl, 88), R(Cszgl, 89), R(Zszgl, 90),
    R(Aglys, 91), R(Bglys, 91), R(Cglys, 91), R(Zglys, 91), R(Pl, 92), L(Ygzdn, 93),
};
const Step kEntIntSteps[] = {Regs(3, 70, 99).Wait(k100).Cap(256).Purge().Decode(kEntIntRows)};
const Model kEntInt = ModelOf("ENT500M_INT", kEntIntSteps);

// nOption 18, ENTPD1150E: registers 70-99 with the ratios of nParam, then
// the energy at 8192-8193.
// 01 03 3C <r70 .. r99> CRC    01 03 04 00 01 E2 40 E2 A3: 123456, Ygzdn 1234560
const Row kEntpdRows[] = {
    R(Ady, 70).By(kFacVr), R(Bdy, 71).By(kFacVr), R(Cdy, 72).By(kFacVr),
    R(Adl, 76).Over(10).By(kFacCr), R(Bdl, 77).Over(10).By(kFacCr), R(Cdl, 78).Over(10).By(kFacCr),
    R(Ayggl, 79), R(Byggl, 80), R(Cyggl, 81), R(Zyggl, 82),
    R(Awggl, 83), R(Bwggl, 84), R(Cwggl, 85), R(Zwggl, 86),
    R(Aszgl, 87), R(Bszgl, 88), R(Cszgl, 89), R(Zszgl, 90),
    R(Aglys, 91), R(Bglys, 92), R(Cglys, 93), R(Zglys, 94), R(Pl, 95),
};
const Row kEntpdEnergy[] = {L(Ygzdn, 8192).Times(10)};
const Step kEntpdSteps[] = {
    Regs(3, 70, 99).Wait(k100).Cap(256).Purge().Zero().Decode(kEntpdRows),
    Regs(3, 8192, 8193).Wait(k100).Cap(256).Decode(kEntpdEnergy),
};
const Model kEntpd = ModelOf("ENTPD1150E", kEntpdSteps);

// nOption 19, YD2037: registers 0-40, phase groups of eight registers.
// 01 03 52 <r0 .. r40> CRC
const Row kYd2037Rows[] = {
    R(Ady, 0).Over(10), R(Adl, 2).Over(100).By(kFacK), R(Ayggl, 4).Real(0.4),
    R(Aglys, 5).Over(10), R(Awggl, 6).Real(0.4), R(Aszgl, 7).Real(0.2),
    R(Bdy, 8).Over(10), R(Bdl, 10).Over(100).By(kFacK), R(Byggl, 12).Real(0.4),
    R(Bglys, 13).Over(10), R(Bwggl, 14).Real(0.4), R(Bszgl, 15).Real(0.2),
    R(Cdy, 16).Over(10), R(Cdl, 18).Over(100).By(kFacK), R(Cyggl, 20).Real(0.4),
    R(Cglys, 21).Over(10), R(Cwggl, 22).Real(0.4), R(Cszgl, 23).Real(0.2),
    R(Pl, 27).Real(0.106813), R(Zyggl, 28).Real(0.4), R(Zglys, 29).Over(10),
    R(Zwggl, 30).Real(0.4), R(Zszgl, 31).Real(0.2), W(Ygzdn, 33),
};
const Step kYd2037Steps[] = {Regs(3, 0, 40).Wait(k100).Cap(256).Purge().Zero().Decode(kYd2037Rows)};
const Model kYd2037 = ModelOf("YD2037", kYd2037Steps);

// nOption 26, ElcComb, single-phase: registers 16-18.
// 01 03 06 08 9D 04 D2 0A 8C 6B ED: 220.5 V, K · 123 (0.01 A), 2700 W
const Row kCombRows[] = {R(Ady, 16), R(Adl, 17).Over(10).By(kFacK), R(Ayggl, 18)};
const Step kCombSteps[] = {Regs(3, 16, 18).Wait(k200).Cap(256).Checked(kCheckCrcE).Purge().Zero().Decode(kCombRows)};
const Model kComb = ModelOf("ElcComb", kCombSteps);

// nOption 27, ElcHczy: 32-bit registers 0-69 with the factors Vk, Ik.
// 01 03 8C <r0 .. r69> CRC
const Row kHczyRows[] = {
    L(Ady, 0).Over(100).By(kFacVk), L(Bdy, 2).Over(100).By(kFacVk), L(Cdy, 4).Over(100).By(kFacVk),
    L(Adl, 12).Over(10).By(kFacIk), L(Bdl, 14).Over(10).By(kFacIk), L(Cdl, 16).Over(10).By(kFacIk),
    L(Ayggl, 18), L(Byggl, 20), L(Cyggl, 22), L(Zyggl, 24),
    L(Awggl, 26), L(Bwggl, 28), L(Cwggl, 30), L(Zwggl, 32),
    L(Aszgl, 34), L(Bszgl, 36), L(Cszgl, 38), L(Zszgl, 40),
    L(Aglys, 42), L(Bglys, 44), L(Cglys, 46), L(Zglys, 48), L(Pl, 50), L(Ygzdn, 52),
};
const Step kHczySteps[] = {Regs(3, 0, 69).Wait(k100).Cap(256).Purge().Zero().Decode(kHczyRows)};
const Model kHczy = ModelOf("ElcHczy", kHczySteps);

// nOption 28, HC33B1: the voltage and current scales (2-3), PT and CT
// (16-17), input registers 0-28 (computed by the reader), the energy
// (64-65).
// 01 03 04 <A B> CRC   01 03 04 <PT CT> CRC   01 04 3A <r0 .. r28> CRC   01 03 04 <E> CRC
const Row kHc33b1Energy[] = {L(Ygzdn, 64)};
const Step kHc33b1Steps[] = {
    Regs(3, 2, 3).Wait(k100).Cap(256).Purge(),
    Regs(3, 16, 17).Wait(k100).Cap(256),
    Regs(4, 0, 28).Wait(k100).Cap(256).Zero(),
    Regs(3, 64, 65).Wait(k100).Cap(256).Decode(kHc33b1Energy),
};
const Model kHc33b1 = ModelOf("HC33B1", kHc33b1Steps);

// nOption 30, TW13011, single-phase: registers 72-81.
// 01 03 14 <r72 .. r81> CRC
const Row kTwRows[] = {
    R(Ady, 72).Over(10), R(Adl, 73).Over(10).By(kFacK), R(Ayggl, 74), R(Awggl, 75),
    R(Aszgl, 76), R(Aglys, 77), R(Pl, 78), L(Ygzdn, 79),
};
const Step kTwSteps[] = {Regs(3, 72, 81).Wait(k100).Cap(256).Purge().Zero().Decode(kTwRows)};
const Model kTw = ModelOf("TW13011", kTwSteps);

// nOption 32, DTSD3366: 32-bit registers 366-418.  The meter's description
// asks for 366-415 but takes the frequency from 415-416 and the energy from
// 417-418: the request covers what is decoded.  The phase currents, left
// open within 372-376, are the pairs 372, 374 and 376, after the voltages'
// pairs 366, 368, 370.
// 01 03 6A <r366 .. r418> CRC
const Row kDtsd3366Rows[] = {
    L(Ady, 366).Over(1000).By(kFacVk), L(Bdy, 368).Over(1000).By(kFacVk),
    L(Cdy, 370).Over(1000).By(kFacVk),
    L(Adl, 372).Over(100).By(kFacIk), L(Bdl, 374).Over(100).By(kFacIk),
    L(Cdl, 376).Over(100).By(kFacIk),
    L(Zyggl, 377), L(Ayggl, 379), L(Byggl, 381), L(Cyggl, 383),
    L(Zwggl, 385), L(Awggl, 387), L(Bwggl, 389), L(Cwggl, 391),
    L(Zszgl, 393), L(Aszgl, 395), L(Bszgl, 397), L(Cszgl, 399),
    L(Zglys, 401), L(Aglys, 403), L(Bglys, 405), L(Cglys, 407), L(Pl, 415), L(Ygzdn, 417),
};
const Step kDtsd3366Steps[] = {Regs(3, 366, 418).Wait(k100).Cap(256).Purge().Zero().Decode(kDtsd3366Rows)};
const Model kDtsd3366 = ModelOf("DTSD3366", kDtsd3366Steps);

// nOption 33, YD2010: the YD2037 layout with the factors Vk, Ik.
// 01 03 52 <r0 .. r40> CRC
const Row kYd2010Rows[] = {
    R(Ady, 0).Over(10).By(kFacVk), R(Adl, 2).Over(100).By(kFacIk),
    R(Ayggl, 4).By(kFacVkIk).Real(0.4), R(Aglys, 5).Over(10),
    R(Awggl, 6).By(kFacVkIk).Real(0.4), R(Aszgl, 7).By(kFacVkIk).Real(0.2),
    R(Bdy, 8).Over(10).By(kFacVk), R(Bdl, 10).Over(100).By(kFacIk),
    R(Byggl, 12).By(kFacVkIk).Real(0.4), R(Bglys, 13).Over(10),
    R(Bwggl, 14).By(kFacVkIk).Real(0.4), R(Bszgl, 15).By(kFacVkIk).Real(0.2),
    R(Cdy, 16).Over(10).By(kFacVk), R(Cdl, 18).Over(100).By(kFacIk),
    R(Cyggl, 20).By(kFacVkIk).Real(0.4), R(Cglys, 21).Over(10),
    R(Cwggl, 22).By(kFacVkIk).Real(0.4), R(Cszgl, 23).By(kFacVkIk).Real(0.2),
    R(Pl, 27).Real(0.106813), R(Zyggl, 28).By(kFacVkIk).Real(0.4), R(Zglys, 29).Over(10),
    R(Zwggl, 30).By(kFacVkIk).Real(0.4), R(Zszgl, 31).By(kFacVkIk).Real(0.2),
    W(Ygzdn, 33).By(kFacVkIk),
};
const Step kYd2010Steps[] = {Regs(3, 0, 40).Wait(k100).Cap(256).Purge().Zero().Decode(kYd2010Rows)};
const Model kYd2010 = ModelOf("YD2010", kYd2010Steps);

// nOption 34, XSY: registers 50-90 with the factors Vk, Ik; the powers
// (signed products) are computed by the reader.
// 01 03 52 <r50 .. r90> CRC
const Row kXsyRows[] = {
    R(Ady, 50).Over(10).By(kFacVk), R(Bdy, 51).Over(10).By(kFacVk), R(Cdy, 52).Over(10).By(kFacVk),
    R(Adl, 56).Over(10).By(kFacIk), R(Bdl, 57).Over(10).By(kFacIk), R(Cdl, 58).Over(10).By(kFacIk),
    R(Zglys, 63), R(Aglys, 70), R(Bglys, 71), R(Cglys, 72), R(Pl, 73), W(Ygzdn, 74).Times(100),
};
const Step kXsySteps[] = {Regs(3, 50, 90).Wait(k100).Cap(256).Purge().Zero().Decode(kXsyRows)};
const Model kXsy = ModelOf("XSY", kXsySteps);

// nOption 35, HC311A, single-phase: PT and CT (0-19), the energy (64-65),
// then input registers 0-6 after a purge; computed by the reader.
// 01 03 28 <r0 .. r19> CRC   01 03 04 <E> CRC   01 04 0E <i0 .. i6> CRC
const Step kHc311aSteps[] = {
    Regs(3, 0, 19).Wait(k200).Cap(60),
    Regs(3, 64, 65).Cap(40),
    Regs(4, 0, 6).Cap(40).Purge(),
};
const Model kHc311a = ModelOf("HC311A", kHc311aSteps);

// nOption 36, TQS: registers 44-103, then the frequency at 176-177; the
// reply wait is DataGet's, at least 200 ms.
// 01 03 78 <r44 .. r103> CRC    01 03 04 01 F4 00 00 BA 3D: 500, 50.0 Hz
constexpr SMWait kTqsWait = SMWait::ArgAbove(200, 200);
const Row kTqsRows[] = {
    R(Adl, 44).Over(10).By(kFacIk), R(Bdl, 45).Over(10).By(kFacIk), R(Cdl, 46).Over(10).By(kFacIk),
    R(Ady, 53).By(kFacVk), R(Bdy, 54).By(kFacVk), R(Cdy, 55).By(kFacVk),
    R(Ayggl, 68), R(Awggl, 69), R(Aszgl, 70), R(Byggl, 71), R(Bwggl, 72), R(Bszgl, 73),
    R(Cyggl, 74), R(Cwggl, 75), R(Cszgl, 76), R(Zyggl, 77), R(Zwggl, 78), R(Zszgl, 79),
    W(Ygzdn, 98),
};
const Row kTqsFreq[] = {R(Pl, 176).Over(10)};
const Step kTqsSteps[] = {
    Regs(3, 44, 103).Wait(kTqsWait).Cap(256).AtLeast(5).Zero().Decode(kTqsRows),
    Regs(3, 176, 177).Wait(kTqsWait).Cap(256).AtLeast(5).Decode(kTqsFreq),
};
const Model kTqs = ModelOf("TQS", kTqsSteps);

// clang-format on

const Model* const kIntegerModels[] = {
    &kHCxxx,  &kKingweb, &kWb,    &kAynx,     &kWyg,    &kDtsd1352, &kXjjc,   &kDam,
    &kJpmcwb, &kDdsd,    &kSpm33, &kElclxd,   &kEntInt, &kEntpd,    &kYd2037, &kComb,
    &kHczy,   &kHc33b1,  &kTw,    &kDtsd3366, &kYd2010, &kXsy,      &kHc311a, &kTqs,
};

}  // namespace

namespace elec {
const Model* const* IntegerModels(int* n) {
    if (n) *n = static_cast<int>(sizeof kIntegerModels / sizeof kIntegerModels[0]);
    return kIntegerModels;
}
}  // namespace elec

// ---------------------------------------------------------------- readers

int CSMElec::DataGet_HCxxx(ISerBase* ser, int addr, int wait) {
    Image img;
    if (!RunModel(kHCxxx, ser, addr, wait, &img)) return 0;
    const Factors fx = FactorsOf(m_pItem);
    const Image::Part& a = img.parts[0];
    const Image::Part& c = img.parts[2];
    const uint32_t pt = a.R(2), ct = a.R(3), e = img.parts[1].L(64);
    const uint32_t g = fx.cr * fx.vr * ct * pt;
    auto r = [&](int i) { return c.R(192 + i); };
    auto s = [&](int i) { return static_cast<uint32_t>(c.S(192 + i)); };
    m_val[Ygzdn] = static_cast<int32_t>(g * e / 12000u);
    m_val[Zyggl] = SDiv(g * s(6) * 3u, 10000);
    m_val[Ayggl] = SDiv(g * s(12), 10000);
    m_val[Byggl] = SDiv(g * s(13), 10000);
    m_val[Cyggl] = SDiv(g * s(14), 10000);
    m_val[Zwggl] = SDiv(g * s(7) * 3u, 10000);
    m_val[Awggl] = m_val[Bwggl] = m_val[Cwggl] = 0;
    m_val[Zszgl] = static_cast<int32_t>(g * r(8) * 3u / 10000u);
    m_val[Aszgl] = m_val[Bszgl] = m_val[Cszgl] = 0;
    m_val[Zglys] = static_cast<int32_t>(r(9) / 10u);
    m_val[Aglys] = m_val[Bglys] = m_val[Cglys] = 0;
    m_val[Pl] = static_cast<int32_t>(r(10));
    for (int i = 0; i < 3; ++i) {
        m_val[Ady + i] = static_cast<int32_t>(fx.vr * pt * r(i) / 1000u);
        m_val[Adl + i] = static_cast<int32_t>(fx.cr * ct * r(3 + i) / 100u);
    }
    return 1;
}

int CSMElec::DataGet_KINGWEB(ISerBase* ser, int addr, int wait) {
    Image img;
    if (!RunModel(kKingweb, ser, addr, wait, &img)) return 0;
    const unsigned code = img.R(35) & 0xFFu;
    for (int i = 0; i < 3; ++i) {
        const uint32_t v = img.R(43 + i);
        int32_t a;
        switch (code) {
            case 1: a = ElecToInt(static_cast<double>(v * 100u) * 0.001); break;
            case 2: a = ElecToInt(static_cast<double>(v * 100u) * 0.01); break;
            case 3: a = ElecToInt(static_cast<double>(v * 100u) * 0.1); break;
            case 5: a = static_cast<int32_t>(v * 1000u); break;
            default: a = static_cast<int32_t>(v * 100u); break;
        }
        m_val[Adl + i] = a;
    }
    const uint32_t mult = static_cast<uint32_t>(m_pItem ? m_pItem->nParam2 : 0);
    m_val[Ygzdn] = static_cast<int32_t>(img.L(63) * mult / 10u);
    return 1;
}

int CSMElec::DataGet_WBxxx(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kWb, ser, addr, wait, &img);
}

int CSMElec::DataGet_AYNX(ISerBase* ser, int addr, int wait) {
    Image img;
    if (!RunModel(kAynx, ser, addr, wait, &img)) return 0;
    for (int i = 0; i < 3; ++i)
        m_val[Ady + i] = static_cast<int32_t>((img.L(520 + 2 * i) / 10000u) & 0x7FFFu);
    return 1;
}

int CSMElec::DataGet_WYG(ISerBase* ser, int addr, int wait) {
    Image img;
    if (!RunModel(kWyg, ser, addr, wait, &img)) return 0;
    const Image::Part& p = img.parts[0];
    const uint32_t mult = static_cast<uint32_t>(m_pItem ? m_pItem->nParam2 : 0);
    m_val[Ygzdn] = static_cast<int32_t>(mult * (p.R(24) + p.R(25) / 3000u) * 100u);
    return 1;
}

int CSMElec::DataGet_DTSD1352(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kDtsd1352, ser, addr, wait, &img);
}

int CSMElec::DataGet_XJJC(ISerBase* ser, int addr, int wait) {
    Image img;
    if (!RunModel(kXjjc, ser, addr, wait, &img)) return 0;
    const Image::Part& p = img.parts[0];
    const uint32_t pt = p.R(2), ct = p.R(3);
    const unsigned s = p.R(29) & 0xFFu, t = p.R(29) >> 8;
    // sign(bit): -1 when the bit is set.  The products are 32-bit; the sign
    // applies to the product as it stands.
    auto sign = [](unsigned bits, int bit) { return ((bits >> bit) & 1u) ? -1.0 : 1.0; };
    for (int i = 0; i < 3; ++i) {
        m_val[Ady + i] = ElecToInt(static_cast<double>(pt * p.R(20 + i)) / 10.0 * 10.0);
        m_val[Adl + i] = ElecToInt(static_cast<double>(ct * p.R(26 + i)) / 1000.0 * 100.0);
    }
    const Fld powers[8] = {Ayggl, Byggl, Cyggl, Zyggl, Awggl, Bwggl, Cwggl, Zwggl};
    for (int i = 0; i < 8; ++i)
        m_val[powers[i]] =
            ElecToInt(static_cast<double>(ct * pt * p.R(30 + i)) * sign(s, i) / 10.0);
    const Fld apparent[4] = {Aszgl, Bszgl, Cszgl, Zszgl};
    for (int i = 0; i < 4; ++i)
        m_val[apparent[i]] = ElecToInt(static_cast<double>(ct * pt * p.R(38 + i)) / 10.0);
    const Fld factors[4] = {Aglys, Bglys, Cglys, Zglys};
    for (int i = 0; i < 4; ++i)
        m_val[factors[i]] = static_cast<int32_t>(p.R(42 + i)) * (((t >> i) & 1u) ? -1 : 1);
    m_val[Pl] = ElecToInt(p.R(46) / 100.0 * 100.0);
    // As the meter's description writes it: the 1/1000 part is scaled, the
    // 32-bit part is not.
    const uint32_t whole = p.R(47) * 65536u + p.R(48);
    m_val[Ygzdn] = ElecToInt(static_cast<double>(whole) + p.R(49) / 1000.0 * 100.0);
    return 1;
}

int CSMElec::DataGet_DAM3503A(ISerBase* ser, int addr, int wait) {
    Image img;
    if (!RunModel(kDam, ser, addr, wait, &img)) return 0;
    const Image::Part& range = img.parts[0];
    const Image::Part& p = img.parts[1];
    const uint32_t vr = range.R(256), ir = range.R(257);
    const uint32_t m = FactorsOf(m_pItem).k;  // nParam when at least 1, else 1
    for (int i = 0; i < 3; ++i) {
        m_val[Adl + i] = static_cast<int32_t>(m * ((ir * p.R(i) * 100u) / 65535u));
        m_val[Ady + i] = static_cast<int32_t>((vr * p.R(3 + i) * 10u) / 65535u);
    }
    const Fld powers[9] = {Ayggl, Byggl, Cyggl, Awggl, Bwggl, Cwggl, Aszgl, Bszgl, Cszgl};
    for (int i = 0; i < 9; ++i) {
        const int32_t centred = static_cast<int32_t>(p.R(6 + i)) - 32768;
        m_val[powers[i]] = SDiv(vr * ir * static_cast<uint32_t>(centred), 32768);
    }
    m_val[Ygzdn] = m_val[Zyggl] = m_val[Zwggl] = m_val[Zszgl] = m_val[Zglys] = 0;
    for (int i = 0; i < 3; ++i)
        m_val[Aglys + i] = (static_cast<int32_t>(p.R(33 + i)) - 32768) * 1000 / 32768;
    m_val[Pl] = static_cast<int32_t>(p.R(36) * 100u);
    return 1;
}

int CSMElec::DataGet_JPMCWB(ISerBase* ser, int addr, int wait) {
    const int param = m_pItem ? m_pItem->nParam : 0;
    const unsigned short start = param == 1 ? 210 : param == 2 ? 320 : 100;
    Image img;
    return RunModel(kJpmcwb, ser, addr, wait, &img, 0, start, CurrentOption() == 13);
}

int CSMElec::DataGet_DDSD1352(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kDdsd, ser, addr, wait, &img);
}

int CSMElec::DataGet_SPM33(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kSpm33, ser, addr, wait, &img);
}

int CSMElec::DataGet_ELCLXD(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kElclxd, ser, addr, wait, &img);
}

int CSMElec::DataGet_ENT500M_INT(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kEntInt, ser, addr, wait, &img, CurrentOption() == 21 ? 4 : 3);
}

int CSMElec::DataGet_ENTPD1150E(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kEntpd, ser, addr, wait, &img);
}

int CSMElec::DataGet_YD2037(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kYd2037, ser, addr, wait, &img);
}

int CSMElec::DataGet_ElcComb(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kComb, ser, addr, wait, &img);
}

int CSMElec::DataGet_ElcHczy(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kHczy, ser, addr, wait, &img);
}

int CSMElec::DataGet_HC33B1(ISerBase* ser, int addr, int wait) {
    Image img;
    if (!RunModel(kHc33b1, ser, addr, wait, &img)) return 0;
    const double u = static_cast<double>(img.parts[0].R(2) * img.parts[1].R(16));
    const double in = static_cast<double>(img.parts[0].R(3) * img.parts[1].R(17));
    const Image::Part& p = img.parts[2];
    for (int i = 0; i < 3; ++i) {
        m_val[Ady + i] = ElecToInt(p.R(i) / 1000.0 * u);
        m_val[Adl + i] = ElecToInt(p.R(8 + i) / 100.0 * in);
    }
    // Phases A, B, C, then the total (three times the per-phase scale).
    const Fld groups[3][4] = {
        {Ayggl, Byggl, Cyggl, Zyggl}, {Awggl, Bwggl, Cwggl, Zwggl}, {Aszgl, Bszgl, Cszgl, Zszgl}};
    for (int g = 0; g < 3; ++g) {
        for (int i = 0; i < 3; ++i)
            m_val[groups[g][i]] = ElecToInt(p.R(11 + 4 * g + i) / 10000.0 * u * in);
        m_val[groups[g][3]] = ElecToInt(p.R(14 + 4 * g) / 10000.0 * 3 * u * in);
    }
    const Fld factors[4] = {Aglys, Bglys, Cglys, Zglys};
    for (int i = 0; i < 4; ++i) m_val[factors[i]] = static_cast<int32_t>(p.R(23 + i) / 10u);
    m_val[Pl] = static_cast<int32_t>(p.R(27));
    return 1;
}

int CSMElec::DataGet_TW13011(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kTw, ser, addr, wait, &img);
}

int CSMElec::DataGet_DTSD3366(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kDtsd3366, ser, addr, wait, &img);
}

int CSMElec::DataGet_YD2010(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kYd2010, ser, addr, wait, &img);
}

int CSMElec::DataGet_XSY(ISerBase* ser, int addr, int wait) {
    Image img;
    if (!RunModel(kXsy, ser, addr, wait, &img)) return 0;
    const Factors fx = FactorsOf(m_pItem);
    const uint32_t vkik = fx.ik * fx.vk;
    const Image::Part& p = img.parts[0];
    // (Ik·Vk·value) ÷ 10 as signed 32-bit numbers.
    m_val[Zyggl] = SDiv(vkik * p.W(59), 10);
    m_val[Zwggl] = SDiv(vkik * p.W(61), 10);
    const Fld powers[6] = {Ayggl, Byggl, Cyggl, Awggl, Bwggl, Cwggl};
    for (int i = 0; i < 6; ++i) m_val[powers[i]] = SDiv(vkik * p.R(64 + i), 10);
    return 1;
}

int CSMElec::DataGet_HC311A(ISerBase* ser, int addr, int wait) {
    Image img;
    if (!RunModel(kHc311a, ser, addr, wait, &img)) return 0;
    const uint32_t pt = img.parts[0].R(2), ct = img.parts[0].R(3), e = img.parts[1].L(64);
    const Image::Part& in = img.parts[2];
    ClearValues();
    m_val[Ygzdn] = static_cast<int32_t>(ct * e * pt / 12000u);
    m_val[Zyggl] = SDiv(ct * pt * static_cast<uint32_t>(in.S(2)), 10000);
    m_val[Ayggl] = in.S(2);
    m_val[Zwggl] = SDiv(ct * pt * static_cast<uint32_t>(in.S(3)), 10000);
    m_val[Zszgl] = static_cast<int32_t>(ct * pt * in.R(4) / 10000u);
    m_val[Zglys] = static_cast<int32_t>(in.R(5) / 10u);
    m_val[Pl] = static_cast<int32_t>(in.R(6));
    m_val[Ady] = static_cast<int32_t>(pt * in.R(0) / 1000u);
    m_val[Adl] = static_cast<int32_t>(ct * in.R(1) / 100u);
    return 1;
}

int CSMElec::DataGet_TQS(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kTqs, ser, addr, wait, &img);
}
