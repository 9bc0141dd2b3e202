/*
 * Checks that packages can be created by type code or section name, cloned, and carried through
 * text without loss. ExpectedClasses ties each code to its class and is the reference for the
 * creation and clone tests, which compare run-time types because the factory returns base
 * pointers. The last test reads text, writes it, reads the result again and compares the packed
 * words of both packages, so reader, writer and packer are checked against each other.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <typeinfo>

#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/erd/erd_base.h"
#include "imagetools/erd/gpp_initialization.h"
#include "imagetools/erd/image_maps.h"
#include "imagetools/erd/instructions.h"
#include "imagetools/erd/set_packages.h"
#include "imagetools/erd/single_record_packages.h"
#include "imagetools/erd/trustzone.h"
#include "package_words_helper.h"

namespace erd_factory_test {

using erdtest::Pack;

// The class each type code must produce, told by its run-time type.
const std::map<int, const std::type_info*>& ExpectedClasses()
{
    // Pointers are stored because std::type_info cannot be copied; the objects behind them live as
    // long as the program. A new code within the tested range needs a row here, or
    // CreateByTypeCoversEveryCode will expect null for it.
    static const std::map<int, const std::type_info*> classes = {
        {100, &typeid(CAutoBind)},
        {101, &typeid(CEscapeSeq)},
        {102, &typeid(CGpioSet)},
        {103, &typeid(CGpio)},
        {104, &typeid(CResume)},
        {105, &typeid(CResumeDdr)},
        {106, &typeid(CTBRXferSet)},
        {107, &typeid(CXfer)},
        {108, &typeid(CUart)},
        {109, &typeid(CUsb)},
        {110, &typeid(CUsbVendorReq)},
        {111, &typeid(CConsumerID)},
        {112, &typeid(CGPPInitialization)},
        {113, &typeid(CDDRInitialization)},
        {114, &typeid(CVendorDDRInitialization)},
        {115, &typeid(CInstructions)},
        {116, &typeid(CDDROperations)},
        {118, &typeid(CCoreReset)},
        {119, &typeid(CTzInitialization)},
        {120, &typeid(CTzOperations)},
        {121, &typeid(CBbmt)},
        {122, &typeid(CImageMaps)},
        {123, &typeid(CImageMapInfo)},
        {124, &typeid(CEscapeSeqV2)},
        {125, &typeid(CCustTransferAPInfoSet)},
        {126, &typeid(CCustTransferAPInfo)},
    };
    return classes;
}

TEST(ErdFactory, CreateByTypeCoversEveryCode)
{
    // The range runs past both ends of the codes 100 to 126, so numbers just outside must give
    // null as well.
    for (int type = 95; type <= 130; ++type) {
        SCOPED_TRACE(type);
        auto erd = CErdBase::CreateByType(type);
        const auto expected = ExpectedClasses().find(type);
        if (expected == ExpectedClasses().end()) {
            // 117: GPP operations exist only inside a GPP package.
            EXPECT_EQ(erd, nullptr);
            continue;
        }
        ASSERT_NE(erd, nullptr);
        // typeid on the dereferenced pointer gives the class of the object, not CErdBase, so a
        // wrong class that reports the right code is caught.
        EXPECT_EQ(typeid(*erd), *expected->second);
        EXPECT_EQ(erd->GetErdType(), type);
    }
}

TEST(ErdFactory, CreateBySectionName)
{
    // These names are not always the opening line of the text form: Instruction creates the
    // package whose text starts with Instructions, and DDR_Operations the one whose text starts
    // with DDROperations.
    const std::pair<const char*, int> names[] = {
        {"AutoBind", 100},           {"Escape_Sequence", 101},
        {"GpioSet", 102},            {"Gpio", 103},
        {"Resume", 104},             {"Resume_DDR", 105},
        {"TBR_Xfer_Set", 106},       {"Xfer", 107},
        {"Uart", 108},               {"Usb", 109},
        {"Usb_Vendor_Request", 110}, {"Consumer_ID", 111},
        {"GPP", 112},                {"DDR_Initialization", 113},
        {"Vendor_DDR_Initialization", 114}, {"Instruction", 115},
        {"DDR_Operations", 116},     {"Core_Reset", 118},
        {"TZ_Initialization", 119},  {"TZ_Operations", 120},
        {"BBMT", 121},               {"Image_Maps", 122},
        {"Image_Map_Info", 123},     {"Escape_SequenceV2", 124},
        {"CustTransferAPInfoSet", 125}, {"TRANSFER_AP_INFO", 126},
    };
    for (const auto& [name, type] : names) {
        SCOPED_TRACE(name);
        auto erd = CErdBase::CreateBySectionName(name);
        ASSERT_NE(erd, nullptr);
        EXPECT_EQ(typeid(*erd), *ExpectedClasses().at(type));
    }
    // Whole text, case-sensitive, untrimmed; the editor's names only.
    for (const char* name : {"Instructions", "DDROperations", "GPPOperations", "uart", "Uart ", " Uart", "",
                             "End_Uart", "Micron_DDR_Initialization"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CErdBase::CreateBySectionName(name), nullptr);
    }
}

TEST(ErdFactory, CloneGivesAnEqualIndependentPackage)
{
    for (const auto& [type, info] : ExpectedClasses()) {
        SCOPED_TRACE(type);
        auto erd = CErdBase::CreateByType(type);
        ASSERT_NE(erd, nullptr);
        // Each field gets its own value, 0x40, 0x41 and so on, so a clone that swapped or skipped
        // fields would differ.
        for (unsigned i = 0; i < erd->GetFieldCount(); ++i)
            erd->SetFieldValue(i, CTimLib::ToHex32String(0x40 + i));
        auto clone = erd->Clone();
        ASSERT_NE(clone, nullptr);
        EXPECT_NE(clone.get(), erd.get());
        EXPECT_EQ(typeid(*clone), *info);
        // A copy of image maps holds its real map count as NUM_MAPS.
        if (type != 122) {
            EXPECT_EQ(clone->GetFieldValues(), erd->GetFieldValues());
        }
        EXPECT_EQ(clone->GetFieldNames(), erd->GetFieldNames());
        const auto a = Pack(*erd);
        const auto b = Pack(*clone);
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.words, b.words);
        EXPECT_EQ(a.names, b.names);
        // Packages without fields have nothing to change here. For the others, a write to the
        // clone must not reach the source.
        if (erd->GetFieldCount() > 0) {
            clone->SetFieldValue(0, "0x1234");
            EXPECT_NE(erd->GetFieldValues()[0], "0x1234");
        }
    }
    // CreateByType has no class for code 117, and a clone of the GPP operations is null as well,
    // so a caller that may hold one has to check the result.
    EXPECT_EQ(CGPPOperations().Clone(), nullptr);
}

TEST(ErdFactory, CloneCarriesChildren)
{
    CGpioSet set;
    auto gpio = std::make_unique<CGpio>();
    gpio->SetAddressValue("0x10", "0x20");
    set.GetGpioList().push_back(std::move(gpio));
    auto clone = set.Clone();
    auto& copy = dynamic_cast<CGpioSet&>(*clone);
    ASSERT_EQ(copy.GetGpioList().size(), 1u);
    // The child in the clone is changed while the source's still reads 0x10, which shows that
    // children are copied and not shared.
    copy.GetGpioList()[0]->SetAddressValue("0x0", "0x0");
    EXPECT_EQ(set.GetGpioList()[0]->GetFieldValues()[0], "0x10");
}

// A class whose type code names another class breaks the interface.
class CFakeUart : public CErdBase {
public:
    // Claims the Uart code, for which the factory creates a CUart, a class this one shares only
    // the base with.
    CFakeUart() : CErdBase(ErdPackageType::Uart, 2) {}
    const std::string& GetSectionName() const override { return m_name; }
    const std::string& GetEndSectionName() const override { return m_name; }
    uint32_t ToReservedPackage(CReservedPackageData&) override { return 0; }

private:
    std::string m_name = "Uart";
};

TEST(ErdFactory, CloneOfAMislabelledPackageIsABadCast)
{
    CFakeUart fake;
    // Clone reports this mismatch by an exception, not by the null it gives for GPP operations.
    EXPECT_THROW(fake.Clone(), std::bad_cast);
}

// text -> package -> text -> package -> words: for every package that has a
// text form, the second package equals the first and the text is stable.
TEST(ErdFactory, TextRoundTripOfEveryTextForm)
{
    // id and words pin the packed result to fixed numbers. Comparing only the two packages with
    // each other would miss an error that both passes make alike.
    struct Case {
        const char* label;
        int type;
        const char* text;
        uint32_t id;                  // 0 for packages that set none
        std::vector<uint32_t> words;  // empty: not pinned here
    };
    // Image maps pack a count and five words per map: id, type, the two address halves and the
    // partition; the Enable line adds no word. The second map gives only id and type, so its
    // address halves become 0xFFFFFFFF and its partition 0. The instruction script has no count in
    // front, while the consumer id puts its count 2 between the CID and the PIDs. CID and PID are
    // packed as their characters, ABCD giving 0x41424344.
    const Case cases[] = {
        {"ddr", 113,
         "DDR_Initialization\nDDR_PID = DDR1\nDDROperations\nDDR_INIT_ENABLE = 1\nDDR_MEMTEST_ENABLE = 0x1\n"
         "End_DDROperations\nInstructions\nWRITE = <0x100, 1>    ;clock\nEnd_Instructions\nEnd_DDR_Initialization\n",
         0x44445231, {2, 1, 1, 1, 2, 1, 1, 0x100, 1}},
        {"vendor ddr", 114,
         "Vendor_DDR_Initialization\nDDR_PID = FF02\nDDROperations\nDDR_INIT_LOOP_COUNT = 0x3\nEnd_DDROperations\n"
         "Instructions\nDELAY = <0x20>\nEnd_Instructions\nEND_Vendor_DDR_Initialization\n",
         0x30784646, {}},
        {"gpp", 112,
         "GPP\nGPP_PID = GPP1\nGPPOperations\nGPP_IGNORE_INST_TO = 1\nEnd_GPPOperations\nInstructions\n"
         "WRITE = <0x200, 0x2>\nEnd_Instructions\nEnd_GPP\n",
         0x47505031, {1, 1, 6, 1, 1, 0x200, 2}},
        {"script", 115, "Instructions\nWRITE = <0x100, 0x1>    ;a\nSET_BITFIELD = <0x4, 0xF0, 0x30>\nEnd_Instructions\n",
         0, {1, 0x100, 1, 8, 4, 0xF0, 0x30}},
        {"ddr operations", 116, "DDROperations\nDDR_MEMTEST_SIZE = 0x1000\nEnd_DDROperations\n", 0, {4, 0x1000}},
        {"consumer id", 111, "Consumer_ID\nCID = ABCD\nPID = GPP1\nPID = DDR1\nEnd_Consumer_ID\n", 0,
         {0x41424344, 2, 0x47505031, 0x44445231}},
        {"image maps", 122,
         "Image_Maps\nNUM_MAPS = 2\n1_Image_Map_Info\n1_Image_ID = 0x54494D31\n1_Image_Type = CUSTMOZIEDIMAGE_TYPE3\n"
         "1_Flash_Address_Lo = 0x00100000\n1_Flash_Address_Hi = 0x0\n1_Partition = 0x1\n1_Enable = 0\n"
         "1_End_Image_Map_Info\n2_Image_Map_Info\n2_Image_ID = 0x54494D32\n2_Image_Type = 0x7\n"
         "2_End_Image_Map_Info\nEnd_Image_Maps\n",
         0x494D4150, {2, 0x54494D31, 0xC, 0x100000, 0, 1, 0x54494D32, 7, 0xFFFFFFFF, 0xFFFFFFFF, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto read = [&c](const std::string& text) {
            auto erd = CErdBase::CreateByType(c.type);
            std::istringstream in(text);
            std::string first;
            std::getline(in, first);
            EXPECT_TRUE(erd->ParseText(in, first));
            return erd;
        };
        auto write = [](const CErdBase& erd) {
            std::ostringstream out;
            EXPECT_TRUE(erd.WriteText(out, 1));
            return out.str();
        };
        auto first = read(c.text);
        const std::string text = write(*first);
        auto second = read(text);
        // The comparison is with the first written text, not with c.text, whose number formats and
        // spacing the writer does not keep.
        EXPECT_EQ(write(*second), text);

        const auto a = Pack(*first);
        const auto b = Pack(*second);
        EXPECT_EQ(a.id, c.id);
        EXPECT_EQ(b.id, a.id);
        EXPECT_EQ(b.words, a.words);
        EXPECT_EQ(b.names, a.names);
        EXPECT_EQ(b.returned, a.returned);
        // Only the vendor case leaves words empty; its two passes are still compared with each
        // other above.
        if (!c.words.empty()) {
            EXPECT_EQ(a.words, c.words);
        }
        EXPECT_EQ(second->GetSize(), first->GetSize());
    }
}

}  // namespace erd_factory_test
