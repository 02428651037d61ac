// The binary contract with hosts: operation-table slots, record offsets and
// the GBK text convention.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "IDbBase.h"
#include "ISMBase.h"
#include "ISMManager.h"
#include "ISerBase.h"
#include "bench/Bench.h"
#include "core/SMBase.h"

namespace {

// The slot a pointer to a virtual member function names, or -1 when it names
// a non-virtual one.  Under the Itanium C++ ABI the pointer is two words, a
// function word and a `this`-adjustment word, and a virtual function is
// named by the byte offset of its slot in the table:
//  - generic (x86, x86-64): function word = 1 + offset; bit 0 says virtual
//    (function addresses are even there);
//  - ARM (32- and 64-bit): function word = offset; the adjustment word holds
//    twice the adjustment and bit 0 says virtual, since a function address
//    may be odd (Thumb code).
template <class PMF>
long SlotOf(PMF pmf) {
    struct Raw {
        uintptr_t ptr;
        ptrdiff_t adj;
    } raw;
    static_assert(sizeof(PMF) == sizeof(Raw), "Itanium pointer to member");
    memcpy(&raw, &pmf, sizeof raw);
#if defined(__arm__) || defined(__aarch64__)
    if ((raw.adj & 1) == 0) return -1;
    return static_cast<long>(raw.ptr / sizeof(void*));
#else
    if ((raw.ptr & 1) == 0) return -1;
    return static_cast<long>((raw.ptr - 1) / sizeof(void*));
#endif
}

// A class of known layout, to prove the decoding on the platform at hand.
struct Probe {
    virtual ~Probe() = default;  // slots 0 and 1
    virtual int First() { return 1; }
    virtual int Second() { return 2; }
    int Plain() { return 3; }
};
struct Mixin {
    virtual ~Mixin() = default;
    virtual int Other() { return 4; }
};
struct Both : Mixin, Probe {};

TEST(Contract, SlotDecodingFitsThisPlatform) {
    EXPECT_EQ(2, SlotOf(&Probe::First));
    EXPECT_EQ(3, SlotOf(&Probe::Second));
    EXPECT_EQ(-1, SlotOf(&Probe::Plain));
    // Through a second base: the same slot, with a `this`-adjustment beside it.
    EXPECT_EQ(3, SlotOf(static_cast<int (Both::*)()>(&Probe::Second)));
    EXPECT_EQ(-1, SlotOf(static_cast<int (Both::*)()>(&Probe::Plain)));
    EXPECT_EQ(2, SlotOf(&Both::Other));
}

TEST(Contract, SerialChannelSlots) {
    EXPECT_EQ(2, SlotOf(&ISerBase::SetSerDef));
    EXPECT_EQ(3, SlotOf(&ISerBase::GetChannelType));
    EXPECT_EQ(4, SlotOf(&ISerBase::GetSerDef));
    EXPECT_EQ(5, SlotOf(&ISerBase::Open));
    EXPECT_EQ(6, SlotOf(&ISerBase::Close));
    EXPECT_EQ(7, SlotOf(&ISerBase::IsOpen));
    EXPECT_EQ(8, SlotOf(&ISerBase::GetHandle));
    EXPECT_EQ(9, SlotOf(&ISerBase::SetBaudRate));
    EXPECT_EQ(10, SlotOf(&ISerBase::GetBaudRate));
    EXPECT_EQ(11, SlotOf(&ISerBase::Drain));
    EXPECT_EQ(12, SlotOf(&ISerBase::SetTimeouts));
    EXPECT_EQ(13, SlotOf(&ISerBase::Purge));
    EXPECT_EQ(14, SlotOf(&ISerBase::Read));
    EXPECT_EQ(15, SlotOf(&ISerBase::Write));
    EXPECT_EQ(16, SlotOf(&ISerBase::WriteText));
}

TEST(Contract, DatabaseSlotsTheLibraryCalls) {
    EXPECT_EQ(6, SlotOf(&IDbBase::TableExists));
    EXPECT_EQ(7, SlotOf(&IDbBase::Exec));
    EXPECT_EQ(8, SlotOf(&IDbBase::QueryInt));
    EXPECT_EQ(9, SlotOf(&IDbBase::QueryText));
    EXPECT_EQ(16, SlotOf(&IDbBase::OpenQuery));
    EXPECT_EQ(17, SlotOf(&IDbBase::IsEof));
    EXPECT_EQ(18, SlotOf(&IDbBase::MoveNext));
    EXPECT_EQ(19, SlotOf(&IDbBase::CloseQuery));
    EXPECT_EQ(26, SlotOf(&IDbBase::GetInt));
    EXPECT_EQ(30, SlotOf(&IDbBase::GetText));
}

TEST(Contract, ModuleSlots) {
    EXPECT_EQ(0, SlotOf(&ISMBase::GetType));
    EXPECT_EQ(1, SlotOf(&ISMBase::GetNote));
    EXPECT_EQ(2, SlotOf(&ISMBase::GetMask));
    EXPECT_EQ(3, SlotOf(&ISMBase::SetManager));
    EXPECT_EQ(4, SlotOf(&ISMBase::RegDb));
    EXPECT_EQ(5, SlotOf(&ISMBase::SetDb));
    EXPECT_EQ(6, SlotOf(&ISMBase::ChkDb));
    EXPECT_EQ(7, SlotOf(&ISMBase::DataSize));
    EXPECT_EQ(8, SlotOf(&ISMBase::Data));
    EXPECT_EQ(9, SlotOf(&ISMBase::DataVal));
    EXPECT_EQ(10, SlotOf(&ISMBase::DataGet));
    EXPECT_EQ(11, SlotOf(&ISMBase::DataUpd));
    EXPECT_EQ(
        12,
        SlotOf(static_cast<int (ISMBase::*)(ISerBase*, int, int, void*, int)>(&ISMBase::DoFunc)));
    EXPECT_EQ(13, SlotOf(static_cast<int (ISMBase::*)(int, void*, int)>(&ISMBase::DoFunc)));
    EXPECT_EQ(14, SlotOf(&ISMBase::DoItem));
    EXPECT_EQ(15, SlotOf(&ISMBase::VarEval));
    // The base class's own entries follow its destructor (slots 16 and 17).
    EXPECT_EQ(18, SlotOf(&CSMBase::NeedDef));
    EXPECT_EQ(19, SlotOf(&CSMBase::NeedDefAlm));
    EXPECT_EQ(20, SlotOf(&CSMBase::ChkDbDatInit));
}

TEST(Contract, ManagerSlots) {
    EXPECT_EQ(0, SlotOf(&ISMManager::GetDb));
    EXPECT_EQ(1, SlotOf(&ISMManager::SetDb));
    EXPECT_EQ(2, SlotOf(&ISMManager::GetSM));
}

// The channel pointer's width and the bytes a host reads at offset 92: the
// unit is 32-bit (4 bytes at 92, bytes 96-99 stay the host's), a 64-bit desk
// build takes all of 92-99.  The record is 256 bytes, aligned to 4, on both.
#if UINTPTR_MAX == 0xFFFFFFFFu
constexpr size_t kPtrBytes = 4;
constexpr uintptr_t kChannel = 0x12345678u;
const char* const kChannelAt92 = "78 56 34 12";
#else
constexpr size_t kPtrBytes = 8;
constexpr uintptr_t kChannel = 0x0123456789ABCDEFu;
const char* const kChannelAt92 = "EF CD AB 89 67 45 23 01";
#endif

TEST(Contract, DeviceRecordSizeOnThisPlatform) {
#if defined(__arm__)
    EXPECT_EQ(4u, sizeof(void*)) << "the unit's platform is 32-bit";
#endif
    EXPECT_EQ(kPtrBytes, sizeof(void*));
    EXPECT_EQ(kPtrBytes, sizeof(tagSMItem::pSer));
    EXPECT_EQ(8u, sizeof(tagSMItem::bySerSlot));
    EXPECT_EQ(92u, offsetof(tagSMItem, pSer));
    EXPECT_EQ(100u, offsetof(tagSMItem, byHost100));
    EXPECT_EQ(256u, sizeof(tagSMItem));
    EXPECT_EQ(4u, alignof(tagSMItem));
    tagSMItem two[2];
    EXPECT_EQ(256, reinterpret_cast<const char*>(&two[1]) - reinterpret_cast<const char*>(&two[0]));
}

TEST(Contract, DeviceRecordFieldsAtTheirOffsets) {
    // Written through the struct over a record the host has filled, read back
    // at raw offsets as a host laid out by hand would; every byte outside the
    // library's fields stays the host's.
    const unsigned char kHost = 0xA5;
    tagSMItem it;
    memset(&it, kHost, sizeof it);
    it.nSID = 0x11;
    it.nType = 0x0501;
    snprintf(it.szName, sizeof it.szName, "th");
    it.nOption = 4;
    it.nDetailMode = 2;
    it.pSer = reinterpret_cast<ISerBase*>(kChannel);
    it.nPort = 3;
    it.nAddr = 17;
    it.bDetailDev = 1;
    it.nParam = -300;
    it.nParam2 = 250;
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&it);

    // Every field of the library's: where, how wide, and the value of a
    // 4-byte integer (the name and the channel are compared below).
    struct Field {
        const char* name;
        size_t off;
        size_t size;
        bool integer;
        int32_t value;
    };
    const Field fields[] = {
        {"nSID", 0, 4, true, 0x11},      {"nType", 8, 4, true, 0x0501},
        {"szName", 12, 68, false, 0},    {"nOption", 80, 4, true, 4},
        {"nDetailMode", 84, 4, true, 2}, {"pSer", 92, kPtrBytes, false, 0},
        {"nPort", 116, 4, true, 3},      {"nAddr", 184, 4, true, 17},
        {"bDetailDev", 200, 4, true, 1}, {"nParam", 212, 4, true, -300},
        {"nParam2", 216, 4, true, 250},
    };
    bool library[sizeof(tagSMItem)] = {};
    for (const Field& f : fields) {
        for (size_t i = f.off; i < f.off + f.size; ++i) library[i] = true;
        if (!f.integer) continue;
        int32_t v;
        memcpy(&v, raw + f.off, 4);
        EXPECT_EQ(f.value, v) << f.name << " at " << f.off;
    }
    EXPECT_STREQ("th", reinterpret_cast<const char*>(raw + 12));
    EXPECT_EQ(kChannelAt92, bench::HexOf(raw + 92, kPtrBytes));
    for (size_t i = 0; i < sizeof(tagSMItem); ++i) {
        if (!library[i]) {
            EXPECT_EQ(kHost, raw[i]) << "host byte " << i << " overwritten";
        }
    }
}

TEST(Contract, TextsAreGbkBytes) {
    static const char note[] = "ISMBase基类";
    EXPECT_EQ(12u, sizeof note);
    EXPECT_STREQ("\xBB\xF9\xC0\xE0", note + 7);
    CSMBase base(0x1234);
    EXPECT_STREQ(note, base.GetNote());
    EXPECT_EQ(std::string("\xCE\xC2\xB6\xC8"), "温度");
}

}  // namespace
