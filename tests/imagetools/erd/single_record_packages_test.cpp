/*
 * Checks record packages that turn each of their fields into one packed word, and the USB vendor
 * request, which merges fields and adds a data list. A table of expected types, ids, names and
 * sizes drives one loop that fills a fresh object, packs it through Pack and compares the result.
 * The vendor request has tests of its own, because five of its fields share two words. The
 * remaining tests cover building from a package, copying, assignment and Reset. The tests share no
 * objects, so they can run in any order.
 */
#include "imagetools/erd/single_record_packages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "package_words_helper.h"

namespace single_record_packages_test {

using erdtest::Pack;

struct RecordCase {
    const char* label;
    // A factory rather than an object: the rows are copied out of an initializer list, which a
    // unique_ptr member would forbid, and a new package still holds its defaults.
    std::function<std::unique_ptr<CErdBase>()> make;
    int type;
    uint32_t id;
    std::vector<const char*> fieldNames;
    // Names attached to the packed words, kept apart from the field names because some differ: the
    // field RESUME_DDR_ADDRESS packs as RESUME_DDR_ADDR, and CORE ID as Core ID.
    std::vector<const char*> wordNames;
    // Bytes of the whole package: 8 plus 4 for each word, so one field gives 12, three give 20 and
    // five give 28.
    uint32_t size;
    const char* section;
    const char* endSection;
};

std::vector<RecordCase> Cases()
{
    return {
        {"AutoBind", [] { return std::make_unique<CAutoBind>(); }, 100, 0x42494E44, {"AUTOBIND"}, {"AUTOBIND"}, 12,
         "AutoBind", "End_AutoBind"},
        {"EscapeSeq", [] { return std::make_unique<CEscapeSeq>(); }, 101, 0x45534353, {"ESCAPE_SEQ_TIMEOUT_MS"},
         {"ESCAPE_SEQ_TIMEOUT_MS"}, 12, "Escape_Sequence", "End_Escape_Sequence"},
        {"Resume", [] { return std::make_unique<CResume>(); }, 104, 0x5265736D, {"IMAGE_ADDRESS"}, {"IMAGE_ADDRESS"},
         12, "Resume", "End_Resume"},
        {"ResumeDdr", [] { return std::make_unique<CResumeDdr>(); }, 105, 0x52736D32,
         {"RESUME_DDR_ADDRESS", "RESUME_DDR_PARAM", "RESUME_DDR_FLAG"},
         {"RESUME_DDR_ADDR", "RESUME_DDR_PARAM", "RESUME_DDR_FLAG"}, 20, "Resume_DDR", "End_Resume_DDR"},
        {"Uart", [] { return std::make_unique<CUart>(); }, 108, 0x55415254, {"PORT", "ENABLED"}, {"PORT", "ENABLED"},
         16, "Uart", "End_Uart"},
        {"Usb", [] { return std::make_unique<CUsb>(); }, 109, 0x00555342, {"PORT", "ENABLED"}, {"PORT", "ENABLED"}, 16,
         "Usb", "End_Usb"},
        {"CoreReset", [] { return std::make_unique<CCoreReset>(); }, 118, 0x434F5245, {"CORE ID", "ADDRESS_MAPPING"},
         {"Core ID", "Address Mapping"}, 16, "Core_Reset", "End_Core_Reset"},
        {"Bbmt", [] { return std::make_unique<CBbmt>(); }, 121, 0x42424D54, {"BBMT_TYPE"}, {"BBMT Type"}, 12, "BBMT",
         "End_BBMT"},
        {"EscapeSeqV2", [] { return std::make_unique<CEscapeSeqV2>(); }, 124, 0x45537632,
         {"ESCAPE_SEQV2_GPIONUMBER", "ESCAPE_SEQV2_GPIO_TRIGGERVAL", "ESCAPE_SEQV2_MFPR_NUM", "ESCAPE_SEQV2_MFPR_ADDR",
          "ESCAPE_SEQV2_MFPR_VALUE"},
         {"ESCAPE_SEQV2_GPIONUMBER", "ESCAPE_SEQV2_GPIO_TRIGGERVAL", "ESCAPE_SEQV2_MFPR_NUM", "ESCAPE_SEQV2_MFPR_ADDR",
          "ESCAPE_SEQV2_MFPR_VALUE"},
         28, "Escape_SequenceV2", "End_Escape_SequenceV2"},
    };
}

// Each record packs its values in field order behind its tag; distinct values
// per field show that every word comes from the right field.
TEST(SingleRecordPackages, PackTheirFieldsBehindTheirTag)
{
    for (const RecordCase& c : Cases()) {
        SCOPED_TRACE(c.label);
        auto erd = c.make();
        EXPECT_EQ(erd->GetErdType(), c.type);
        EXPECT_EQ(erd->GetSectionName(), c.section);
        EXPECT_EQ(erd->GetEndSectionName(), c.endSection);
        // Fatal on a mismatch, because the loop below uses the expected count to index the
        // object's own name and value lists.
        ASSERT_EQ(erd->GetFieldCount(), c.fieldNames.size());
        std::vector<uint32_t> expected;
        for (size_t i = 0; i < c.fieldNames.size(); ++i) {
            EXPECT_EQ(erd->GetFieldNames()[i], c.fieldNames[i]);
            EXPECT_EQ(erd->GetFieldValues()[i], "0");
            // Values are set as hex text and expected back as numbers; a three-field record gets
            // 0x100, 0x101 and 0x102. None equals the default 0, so a value that was not stored
            // shows up too.
            erd->SetFieldValue(static_cast<unsigned>(i), CTimLib::ToHex32String(0x100 + static_cast<uint32_t>(i)));
            expected.push_back(0x100 + static_cast<uint32_t>(i));
        }
        const auto packed = Pack(*erd);
        EXPECT_EQ(packed.id, c.id);
        EXPECT_EQ(packed.words, expected);
        EXPECT_EQ(packed.names, std::vector<std::string>(c.wordNames.begin(), c.wordNames.end()));
        EXPECT_EQ(erd->GetSize(), c.size);
        EXPECT_EQ(packed.returned, c.size);
        EXPECT_EQ(packed.size, c.size);

        // No text form: nothing read, nothing written.
        std::istringstream in("PORT = 5\nEnd\n");
        EXPECT_TRUE(erd->ParseText(in, c.section));
        EXPECT_TRUE(in.good());
        std::ostringstream out;
        EXPECT_TRUE(erd->WriteText(out, 1));
        EXPECT_TRUE(out.str().empty());
    }
}

// The id text is 0x and eight digits, zero-padded as 0x00555342 shows, and untouched fields pack
// as the text 0.
TEST(SingleRecordPackages, DefaultIdTexts)
{
    CReservedPackageData uart;
    CUart().ToReservedPackage(uart);
    EXPECT_EQ(uart.GetPackageId(), "0x55415254");
    EXPECT_EQ(uart.GetDataList(), (std::vector<std::string>{"0", "0"}));
    CReservedPackageData usb;
    CUsb().ToReservedPackage(usb);
    EXPECT_EQ(usb.GetPackageId(), "0x00555342");
}

// Six fields make only two fixed words: the first is VALUE << 16 | REQUEST << 8 | REQUEST_TYPE,
// the second LENGTH << 16 | INDEX, and the data list follows with one word per entry. Four words
// and 8 further bytes give the size 24.
TEST(SingleRecordPackages, UsbVendorRequestIsASetupPacket)
{
    CUsbVendorReq request;
    request.SetFieldValue(0, "0xC1");    // REQUEST_TYPE
    request.SetFieldValue(1, "0x01");    // REQUEST
    request.SetFieldValue(2, "0x1234");  // VALUE
    request.SetFieldValue(3, "0x5");     // INDEX
    request.SetFieldValue(4, "0x40");    // LENGTH
    request.SetFieldValue(5, "0x99");    // DATA: kept, never packed
    request.GetDataList() = {"0x11", "0x22"};
    const auto packed = Pack(request);
    EXPECT_EQ(packed.id, 0x56524551u);
    EXPECT_EQ(packed.words, (std::vector<uint32_t>{0x123401C1, 0x00400005, 0x11, 0x22}));
    EXPECT_EQ(packed.names,
              (std::vector<std::string>{"wVALUE, bREQUEST, bREQUEST_TYPE", "wLENGTH, wINDEX", "data", "data"}));
    EXPECT_EQ(packed.returned, 24u);
    EXPECT_EQ(packed.size, 24u);

    // Little-endian, the two words are the USB setup packet's eight bytes.
    const uint32_t w1 = packed.words[0];
    const uint32_t w2 = packed.words[1];
    // Shifts take the bytes lowest first whatever the byte order of the host, which a plain memcpy
    // of the words would not.
    const uint8_t setup[8] = {uint8_t(w1), uint8_t(w1 >> 8), uint8_t(w1 >> 16), uint8_t(w1 >> 24),
                              uint8_t(w2), uint8_t(w2 >> 8), uint8_t(w2 >> 16), uint8_t(w2 >> 24)};
    const uint8_t expected[8] = {0xC1, 0x01, 0x34, 0x12, 0x05, 0x00, 0x40, 0x00};
    EXPECT_EQ(0, memcmp(setup, expected, 8));

    // Wider values lose their upper bits.
    request.SetFieldValue(2, "0x12345");
    request.SetFieldValue(1, "0x1FF");
    request.SetFieldValue(3, "0x12345");
    // VALUE 0x12345 is cut to 0x2345 and REQUEST 0x1FF to 0xFF, so neither spills into its
    // neighbour; INDEX is cut to 16 bits as well.
    EXPECT_EQ(Pack(request).words[0], 0x2345FFC1u);
    EXPECT_EQ(Pack(request).words[1], 0x00402345u);

    request.GetDataList().clear();
    EXPECT_EQ(Pack(request).words.size(), 2u);
    EXPECT_EQ(request.GetSize(), 16u);
}

TEST(SingleRecordPackages, UsbVendorRequestDataNamesAndCopies)
{
    CUsbVendorReq request;
    request.GetDataList() = {"1", "2", "3"};
    EXPECT_EQ(request.GetDataFieldNames(), (std::vector<std::string>{"DATA[0]", "DATA[1]", "DATA[2]"}));
    // The names must follow the list's present length, although they were already asked for when
    // it had three entries.
    request.GetDataList().push_back("4");
    EXPECT_EQ(request.GetDataFieldNames().size(), 4u);
    EXPECT_EQ(request.GetDataFieldNames()[3], "DATA[3]");

    CUsbVendorReq copy(request);
    EXPECT_EQ(copy.GetDataList(), request.GetDataList());
    EXPECT_EQ(copy.GetDataFieldNames().size(), 4u);

    CUsbVendorReq assigned;
    assigned.GetDataList() = {"9"};
    assigned = request;
    EXPECT_EQ(assigned.GetDataList(), request.GetDataList());
    // Self-assignment must keep the four entries; clearing the target before copying would empty
    // the source too.
    assigned = assigned;
    EXPECT_EQ(assigned.GetDataList().size(), 4u);

    // Reset drops the data but keeps the fields.
    request.SetFieldValue(0, "0xC1");
    request.Reset();
    EXPECT_TRUE(request.GetDataList().empty());
    EXPECT_EQ(request.GetFieldValues()[0], "0xC1");
}

// A package is taken whole or not at all: the number of data entries must equal the record's field
// count, else the new object keeps its 0 defaults. Entries are matched by position, so the empty
// name in the one-entry package does not matter.
TEST(SingleRecordPackages, CreateFromPackageTakesOnlyTheExpectedCount)
{
    CReservedPackageData two;
    two.AddData("0x3", "PORT");
    two.AddData("0x1", "ENABLED");
    EXPECT_EQ(CUart::CreateFromPackage(two)->GetFieldValues(), (std::vector<std::string>{"0x3", "0x1"}));
    EXPECT_EQ(CUsb::CreateFromPackage(two)->GetFieldValues(), (std::vector<std::string>{"0x3", "0x1"}));
    EXPECT_EQ(CAutoBind::CreateFromPackage(two)->GetFieldValues(), (std::vector<std::string>{"0"}));

    CReservedPackageData three = two;
    three.AddData("0x7", "");
    EXPECT_EQ(CUart::CreateFromPackage(three)->GetFieldValues(), (std::vector<std::string>{"0", "0"}));

    CReservedPackageData one;
    one.AddData("0x1", "");
    EXPECT_EQ(CAutoBind::CreateFromPackage(one)->GetFieldValues(), (std::vector<std::string>{"0x1"}));
}

TEST(SingleRecordPackages, AssignmentCopiesValues)
{
    CUart a;
    CUart b;
    b.SetFieldValue(0, "0x2");
    a = b;
    EXPECT_EQ(a.GetFieldValues()[0], "0x2");
    a = a;
    EXPECT_EQ(a.GetFieldValues()[0], "0x2");
}

}  // namespace single_record_packages_test
