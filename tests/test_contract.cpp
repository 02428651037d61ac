// The binary contract with hosts: operation-table slots, record offsets and
// the GBK text convention.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "IDbBase.h"
#include "ISMBase.h"
#include "ISMManager.h"
#include "ISerBase.h"
#include "core/SMBase.h"

namespace {

// On the Itanium C++ ABI a pointer to a virtual member function holds
// 1 + the byte offset of its slot in the table.
template <class PMF>
long SlotOf(PMF pmf) {
    struct Raw {
        uintptr_t ptr;
        ptrdiff_t adj;
    } raw;
    static_assert(sizeof(PMF) == sizeof(Raw), "Itanium pointer to member");
    memcpy(&raw, &pmf, sizeof raw);
    if ((raw.ptr & 1) == 0) return -1;  // not virtual
    return static_cast<long>((raw.ptr - 1) / sizeof(void*));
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

TEST(Contract, DeviceRecordFieldsAtTheirOffsets) {
    // Written through the struct, read back at raw offsets as a host laid out
    // by hand would.
    tagSMItem it;
    memset(&it, 0, sizeof it);
    it.nSID = 0x11;
    it.nType = 0x0501;
    snprintf(it.szName, sizeof it.szName, "th");
    it.nOption = 4;
    it.nDetailMode = 2;
    it.pSer = reinterpret_cast<ISerBase*>(uintptr_t{0x1234});
    it.nPort = 3;
    it.nAddr = 17;
    it.bDetailDev = 1;
    it.nParam = -300;
    it.nParam2 = 250;
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&it);
    auto i32 = [&](size_t off) {
        int32_t v;
        memcpy(&v, raw + off, 4);
        return v;
    };
    EXPECT_EQ(0x11, i32(0));
    EXPECT_EQ(0x0501, i32(8));
    EXPECT_STREQ("th", reinterpret_cast<const char*>(raw + 12));
    EXPECT_EQ(4, i32(80));
    EXPECT_EQ(2, i32(84));
    uintptr_t p;
    memcpy(&p, raw + 92, sizeof p);
    EXPECT_EQ(uintptr_t{0x1234}, p);
    EXPECT_EQ(3, i32(116));
    EXPECT_EQ(17, i32(184));
    EXPECT_EQ(1, i32(200));
    EXPECT_EQ(-300, i32(212));
    EXPECT_EQ(250, i32(216));
    EXPECT_GE(sizeof(tagSMItem), 220u);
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
