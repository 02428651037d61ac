// Readers of the electricity meters whose registers hold IEEE-754 singles:
// the exchange, the checks and the notation of the integer readers; a
// single scaled in single precision and truncated into the block.
#include "modules/power/SMElec.h"
#include "modules/power/SMElecMap.h"

using namespace elec;

namespace {

constexpr SMWait k200 = SMWait::Default(200);

// clang-format off

// nOption 7, NKL194E: registers 6-60.  The frequency, left open by the
// meter's description, is the pair after the energy: F(46), in Hz.
// 01 03 6E <r6 .. r60> CRC: 43 66 80 00 at register 6 is 230.5 V
const Row kNklRows[] = {
    F(Ady, 6).Times(10), F(Bdy, 8).Times(10), F(Cdy, 10).Times(10),
    F(Adl, 18).Times(100), F(Bdl, 20).Times(100), F(Cdl, 22).Times(100),
    F(Ayggl, 24), F(Byggl, 26), F(Cyggl, 28), F(Zyggl, 30),
    F(Awggl, 32), F(Bwggl, 34), F(Cwggl, 36), F(Zwggl, 38),
    F(Zszgl, 40), Zero(Aszgl), Zero(Bszgl), Zero(Cszgl),
    F(Zglys, 42).Times(1000), Zero(Aglys), Zero(Bglys), Zero(Cglys),
    F(Ygzdn, 44).Times(1000), F(Pl, 46).Times(100),
};
const Step kNklSteps[] = {Regs(3, 6, 60).Wait(k200).Cap(120).Decode(kNklRows)};
const Model kNkl = ModelOf("NKL194E", kNklSteps);

// nOption 9, ELECLED: registers 0-63; the block is cleared first.
// 01 03 80 <r0 .. r63> CRC
const Row kLedRows[] = {
    F(Ady, 6).Times(10), F(Bdy, 8).Times(10), F(Cdy, 10).Times(10),
    F(Adl, 18).Times(100), F(Bdl, 20).Times(100), F(Cdl, 22).Times(100),
    F(Ayggl, 24), F(Byggl, 26), F(Cyggl, 28), F(Zyggl, 30),
    F(Awggl, 32), F(Bwggl, 34), F(Cwggl, 36), F(Zwggl, 38), F(Zszgl, 40),
    F(Zglys, 42).Times(1000), F(Aglys, 42).Times(1000), F(Bglys, 42).Times(1000),
    F(Cglys, 42).Times(1000), F(Pl, 44).Times(100), F(Ygzdn, 54),
};
const Step kLedSteps[] = {Regs(3, 0, 63).Wait(k200).Cap(512).Zero().Decode(kLedRows)};
const Model kLed = ModelOf("ELECLED", kLedSteps);

// nOption 11, ELECZQ: registers 0-95 without their signs; no checksum (the
// reply must still be this unit's answer with every register asked for).
// 01 03 C0 <r0 .. r95>
const Row kZqRows[] = {
    AbsF(Ady, 23).Times(10), AbsF(Bdy, 25).Times(10), AbsF(Cdy, 27).Times(10),
    AbsF(Adl, 35).Times(100), AbsF(Bdl, 37).Times(100), AbsF(Cdl, 39).Times(100),
    AbsF(Ayggl, 41).Times(1000), AbsF(Byggl, 43).Times(1000), AbsF(Cyggl, 45).Times(1000),
    AbsF(Zyggl, 47).Times(1000), AbsF(Awggl, 49).Times(1000), AbsF(Bwggl, 51).Times(1000),
    AbsF(Cwggl, 53).Times(1000), AbsF(Zwggl, 55).Times(1000),
    AbsF(Aglys, 57).Times(1000), AbsF(Bglys, 59).Times(1000), AbsF(Cglys, 61).Times(1000),
    AbsF(Zglys, 63).Times(1000),
    AbsF(Aszgl, 65).Times(1000), AbsF(Bszgl, 67).Times(1000), AbsF(Cszgl, 69).Times(1000),
    AbsF(Zszgl, 71).Times(1000), AbsF(Pl, 73).Times(100), AbsF(Ygzdn, 79).Over(100),
};
const Step kZqSteps[] = {Regs(3, 0, 95).Wait(k200).Cap(512).Checked(kCheckNone).Decode(kZqRows)};
const Model kZq = ModelOf("ELECZQ", kZqSteps);

// nOption 16 and 20, ENT500M_FLOAT: holding (16) or input (20) registers
// 10-27, 28-51, 58-69; the currents times K after the 100.
// 01 03 24 <r10 .. r27> CRC   01 03 30 <r28 .. r51> CRC   01 03 18 <r58 .. r69> CRC
const Row kEntLines[] = {
    F(Ady, 10).Times(10), F(Bdy, 12).Times(10), F(Cdy, 14).Times(10),
    F(Adl, 22).Times(100).By(kFacK), F(Bdl, 24).Times(100).By(kFacK),
    F(Cdl, 26).Times(100).By(kFacK),
};
const Row kEntPowers[] = {
    F(Ayggl, 28), F(Byggl, 30), F(Cyggl, 32), F(Zyggl, 34),
    F(Awggl, 36), F(Bwggl, 38), F(Cwggl, 40), F(Zwggl, 42),
    F(Zszgl, 44), F(Zglys, 46), F(Pl, 48).Times(100), F(Ygzdn, 50),
};
const Row kEntPhases[] = {
    F(Aglys, 58), F(Bglys, 60), F(Cglys, 62), F(Aszgl, 64), F(Bszgl, 66), F(Cszgl, 68),
};
const Step kEntSteps[] = {
    Regs(3, 10, 27).Wait(k200).Cap(256).Checked(kCheckCrcE).Purge().Decode(kEntLines),
    Regs(3, 28, 51).Wait(k200).Cap(256).Checked(kCheckCrcE).Decode(kEntPowers),
    Regs(3, 58, 69).Wait(k200).Cap(256).Checked(kCheckCrcE).Decode(kEntPhases),
};
const Model kEnt = ModelOf("ENT500M_FLOAT", kEntSteps);

// nOption 22, ELCLCD: registers 9-32 and 45-70.
// 01 03 30 <r9 .. r32> CRC    01 03 34 <r45 .. r70> CRC
const Row kLcdLines[] = {
    F(Ady, 9).Times(10), F(Bdy, 11).Times(10), F(Cdy, 13).Times(10),
    F(Adl, 15).Times(100), F(Bdl, 17).Times(100), F(Cdl, 19).Times(100),
    F(Zyggl, 23), F(Zwggl, 25), F(Zglys, 27), F(Pl, 29).Times(100), F(Ygzdn, 31).Over(10),
};
const Row kLcdPhases[] = {
    F(Ayggl, 45), F(Byggl, 47), F(Cyggl, 49), F(Awggl, 51), F(Bwggl, 53), F(Cwggl, 55),
    F(Aszgl, 57), F(Bszgl, 59), F(Cszgl, 61), F(Zszgl, 63),
    F(Aglys, 65), F(Bglys, 67), F(Cglys, 69),
};
const Step kLcdSteps[] = {
    Regs(3, 9, 32).Wait(k200).Cap(256).Checked(kCheckCrcE).Purge().Decode(kLcdLines),
    Regs(3, 45, 70).Wait(k200).Cap(256).Checked(kCheckCrcE).Decode(kLcdPhases),
};
const Model kLcd = ModelOf("ELCLCD", kLcdSteps);

// nOption 23, ELCATS: word-swapped pairs (register n the low half), six
// requests; W values are integers, FW values singles.
// 01 03 24 08 FC 00 00 ... CRC: register 0 = 0x08FC, register 1 = 0: Ady 2300
const Row kAtsLines[] = {
    W(Ady, 0), W(Bdy, 2), W(Cdy, 4), W(Adl, 12).Over(10), W(Bdl, 14).Over(10), W(Cdl, 16).Over(10),
};
const Row kAtsPowers[] = {
    FW(Ayggl, 32), FW(Byggl, 34), FW(Cyggl, 36), FW(Zyggl, 38),
    FW(Awggl, 40), FW(Bwggl, 42), FW(Cwggl, 44), FW(Zwggl, 46),
};
const Row kAtsFactors[] = {W(Aglys, 48), W(Bglys, 50), W(Cglys, 52), W(Zglys, 54)};
const Row kAtsApparent[] = {FW(Aszgl, 56), FW(Bszgl, 58), FW(Cszgl, 60), FW(Zszgl, 62)};
const Row kAtsFreq[] = {W(Pl, 64)};
const Row kAtsEnergy[] = {W(Ygzdn, 80)};
const Step kAtsSteps[] = {
    Regs(3, 0, 17).Wait(k200).Cap(256).Checked(kCheckCrcE).Purge().Decode(kAtsLines),
    Regs(3, 32, 47).Wait(k200).Cap(256).Checked(kCheckCrcE).Decode(kAtsPowers),
    Regs(3, 48, 55).Wait(k200).Cap(256).Checked(kCheckCrcE).Decode(kAtsFactors),
    Regs(3, 56, 63).Wait(k200).Cap(256).Checked(kCheckCrcE).Decode(kAtsApparent),
    Regs(3, 64, 65).Wait(k200).Cap(256).Checked(kCheckCrcE).Decode(kAtsFreq),
    Regs(3, 80, 83).Wait(k200).Cap(256).Checked(kCheckCrcE).Decode(kAtsEnergy),
};
const Model kAts = ModelOf("ELCATS", kAtsSteps);

// nOption 24, ELCTJYD: registers 57-74, 75-108, 109-120.
// 01 03 24 <r57 .. r74> CRC   01 03 44 <r75 .. r108> CRC   01 03 18 <r109 .. r120> CRC
const Row kTjydLines[] = {
    F(Ady, 57).Times(10), F(Bdy, 59).Times(10), F(Cdy, 61).Times(10),
    F(Adl, 69).Times(100), F(Bdl, 71).Times(100), F(Cdl, 73).Times(100),
};
const Row kTjydPowers[] = {
    F(Ayggl, 75), F(Byggl, 77), F(Cyggl, 79), F(Zyggl, 81),
    F(Awggl, 83), F(Bwggl, 85), F(Cwggl, 87), F(Zwggl, 89),
    F(Aszgl, 91), F(Bszgl, 93), F(Cszgl, 95), F(Zszgl, 97),
    F(Aglys, 99), F(Bglys, 101), F(Cglys, 103), F(Zglys, 105), F(Pl, 107).Times(100),
};
const Row kTjydEnergy[] = {F(Ygzdn, 109).Over(10)};
const Step kTjydSteps[] = {
    Regs(3, 57, 74).Wait(k200).Cap(256).Checked(kCheckCrcE).Purge().Decode(kTjydLines),
    Regs(3, 75, 108).Wait(k200).Cap(256).Checked(kCheckCrcE).Decode(kTjydPowers),
    Regs(3, 109, 120).Wait(k200).Cap(256).Checked(kCheckCrcE).Decode(kTjydEnergy),
};
const Model kTjyd = ModelOf("ELCTJYD", kTjydSteps);

// nOption 25, ELC194E: registers 0-15, 24-55, 64-95.
// 01 03 20 <r0 .. r15> CRC   01 03 40 <r24 .. r55> CRC   01 03 40 <r64 .. r95> CRC
const Row kE194Lines[] = {
    F(Adl, 0).Times(100), F(Bdl, 2).Times(100), F(Cdl, 4).Times(100),
    F(Ady, 8).Times(10), F(Bdy, 10).Times(10), F(Cdy, 12).Times(10),
};
const Row kE194Powers[] = {
    F(Ayggl, 24), F(Byggl, 26), F(Cyggl, 28), F(Zyggl, 30),
    F(Awggl, 32), F(Bwggl, 34), F(Cwggl, 36), F(Zwggl, 38),
    F(Aszgl, 40), F(Bszgl, 42), F(Cszgl, 44), F(Zszgl, 46),
    F(Aglys, 48), F(Bglys, 50), F(Cglys, 52), F(Zglys, 54),
};
const Row kE194Energy[] = {F(Pl, 64).Times(100), F(Ygzdn, 66).Over(10)};
const Step kE194Steps[] = {
    Regs(3, 0, 15).Wait(k200).Cap(256).Checked(kCheckCrcE).Purge().Decode(kE194Lines),
    Regs(3, 24, 55).Wait(k200).Cap(256).Checked(kCheckCrcE).Decode(kE194Powers),
    Regs(3, 64, 95).Wait(k200).Cap(256).Checked(kCheckCrcE).Decode(kE194Energy),
};
const Model kE194 = ModelOf("ELC194E", kE194Steps);

// nOption 29, SDXXE: registers 6-47, powers in kW; the currents times K.
// 01 03 54 <r6 .. r47> CRC
const Row kSdRows[] = {
    F(Ady, 6).Times(10), F(Bdy, 8).Times(10), F(Cdy, 10).Times(10),
    F(Adl, 18).Times(100).By(kFacK), F(Bdl, 20).Times(100).By(kFacK),
    F(Cdl, 22).Times(100).By(kFacK),
    F(Ayggl, 24).Times(1000), F(Byggl, 26).Times(1000), F(Cyggl, 28).Times(1000),
    F(Zyggl, 30).Times(1000), F(Awggl, 32).Times(1000), F(Bwggl, 34).Times(1000),
    F(Cwggl, 36).Times(1000), F(Zwggl, 38).Times(1000),
    F(Zszgl, 40), F(Zglys, 42).Times(1000), F(Pl, 44).Times(100), F(Ygzdn, 46).Times(1000),
};
const Step kSdSteps[] = {Regs(3, 6, 47).Wait(k200).Cap(256).Checked(kCheckCrcE).Purge().Zero().Decode(kSdRows)};
const Model kSd = ModelOf("SDXXE", kSdSteps);

// nOption 31, ElcX: registers 23-82, powers in kW; the currents times K.
// The apparent powers and the frequency, left open by the meter's
// description, follow the power factors in the same pairs: A F(65),
// B F(67), C F(69), total F(71) in kVA, frequency F(73) in Hz.
// 01 03 78 <r23 .. r82> CRC
const Row kElcxRows[] = {
    F(Ady, 23).Times(10), F(Bdy, 25).Times(10), F(Cdy, 27).Times(10),
    F(Adl, 35).Times(100).By(kFacK), F(Bdl, 37).Times(100).By(kFacK),
    F(Cdl, 39).Times(100).By(kFacK),
    F(Ayggl, 41).Times(1000), F(Byggl, 43).Times(1000), F(Cyggl, 45).Times(1000),
    F(Zyggl, 47).Times(1000), F(Awggl, 49).Times(1000), F(Bwggl, 51).Times(1000),
    F(Cwggl, 53).Times(1000), F(Zwggl, 55).Times(1000),
    F(Aglys, 57), F(Bglys, 59), F(Cglys, 61), F(Zglys, 63).Times(1000),
    F(Aszgl, 65).Times(1000), F(Bszgl, 67).Times(1000), F(Cszgl, 69).Times(1000),
    F(Zszgl, 71).Times(1000), F(Pl, 73).Times(100), F(Ygzdn, 75).Times(10),
};
const Step kElcxSteps[] = {Regs(3, 23, 82).Wait(k200).Cap(256).Checked(kCheckCrcE).Purge().Zero().Decode(kElcxRows)};
const Model kElcx = ModelOf("ElcX", kElcxSteps);

// clang-format on

const Model* const kFloatModels[] = {&kNkl, &kLed,  &kZq,   &kEnt, &kLcd,
                                     &kAts, &kTjyd, &kE194, &kSd,  &kElcx};

}  // namespace

namespace elec {
const Model* const* FloatModels(int* n) {
    if (n) *n = static_cast<int>(sizeof kFloatModels / sizeof kFloatModels[0]);
    return kFloatModels;
}
}  // namespace elec

int CSMElec::DataGet_NKL194E(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kNkl, ser, addr, wait, &img);
}

int CSMElec::DataGet_ELECLED(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kLed, ser, addr, wait, &img);
}

int CSMElec::DataGet_ELECZQ(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kZq, ser, addr, wait, &img);
}

int CSMElec::DataGet_ENT500M_FLOAT(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kEnt, ser, addr, wait, &img, CurrentOption() == 20 ? 4 : 3);
}

int CSMElec::DataGet_ELCLCD(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kLcd, ser, addr, wait, &img);
}

int CSMElec::DataGet_ELCATS(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kAts, ser, addr, wait, &img);
}

int CSMElec::DataGet_ELCTJYD(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kTjyd, ser, addr, wait, &img);
}

int CSMElec::DataGet_ELC194E(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kE194, ser, addr, wait, &img);
}

int CSMElec::DataGet_SDXXE(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kSd, ser, addr, wait, &img);
}

int CSMElec::DataGet_ElcX(ISerBase* ser, int addr, int wait) {
    Image img;
    return RunModel(kElcx, ser, addr, wait, &img);
}
