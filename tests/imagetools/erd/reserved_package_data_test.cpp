/*
 * Tests the holder into which packages put their id, value texts, field names, field pairs and
 * comments before they are written. The id comes first in use: it determines the package name and
 * the default names given to values added without one. Values and names are parallel lists, so
 * adding and removing must keep them the same length and order. Copies have to be independent of
 * their source, including the changed flag.
 */
#include "imagetools/erd/reserved_package_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reserved_package_data_test {

// Input id text with the normalized text and the package name expected from it.
struct IdCase {
    const char* id;
    const char* expectedId;
    const char* expectedName;
};

TEST(ReservedPackageData, PackageIdNamesThePackage)
{
    // Hexadecimal ids come back with a lower-case x and upper-case digits, while decimal text
    // stays as given. The name lookup goes by value, so BIND is found from its decimal form too.
    // Ids outside the table do not share one fallback: 0x00004142 yields an empty name, 12345
    // yields 0x0.
    const IdCase cases[] = {
        {"0x55415254", "0x55415254", "UARTID"},
        {"0x434C4B45", "0x434C4B45", "Clock_Enable"},
        {"0x434c4b45", "0x434C4B45", "Clock_Enable"},
        {"0X564f4c54", "0x564F4C54", "Voltages"},
        {"0x4d4f4445", "0x4D4F4445", "OpMode"},
        {"0x54455354", "0x54455354", "TEST"},
        {"0x43494450", "0x43494450", "CIPD"},
        {"0x00555342", "0x00555342", "USBID"},
        {"0x55534205", "0x55534205", "eUSB_PRODUCT_STRING_DESCRIPTOR"},
        {"1112100420", "1112100420", "AUTOBIND"},  // BIND written in decimal
        {"0x00004142", "0x00004142", ""},          // zero top byte, not in the table
        {"12345", "12345", "0x0"},                 // decimal, not in the table
        {"0x0", "0x0", "0x0"},
        {"0x4E455241", "0x4E455241", "NERA_CUMIZED_INFO_TRANSFER_TOAP_ID"},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.id);
        CReservedPackageData package;
        package.SetPackageId(c.id);
        EXPECT_EQ(package.GetPackageId(), c.expectedId);
        EXPECT_EQ(package.GetPackageName(), c.expectedName);
        EXPECT_TRUE(package.IsChanged());
    }
}

TEST(ReservedPackageData, EmptyNamesTakeTheDefaultOfTheirPosition)
{
    CReservedPackageData ddr;
    ddr.SetPackageId("0x44447248");  // DDrH
    for (int i = 0; i < 5; ++i)
        ddr.AddData("0x1", "");
    // Four defaults exist for this id, so the fifth value gets an empty name. It still gets an
    // entry, which keeps names and values aligned.
    EXPECT_EQ(ddr.GetFieldNameList(),
              (std::vector<std::string>{"ACCR_VALUE", "MDCNFG_VALUE", "DDR_HCAL_VALUE", "MDREFR_VALUE", ""}));

    // A given name is kept; positions past the table stay unnamed.
    CReservedPackageData nera;
    nera.SetPackageId("0x4E455241");
    // A given name uses up its position: Mine stands second, and the third value still receives
    // the third default. A default can also be missing in the middle, as the fourth value shows,
    // while the 64th and 65th have one.
    nera.AddData("1", "");
    nera.AddData("2", "Mine");
    for (int i = 3; i <= 65; ++i)
        nera.AddData("0", "");
    const auto& names = nera.GetFieldNameList();
    EXPECT_EQ(names[0], "Number_cfg_ID_Value_Pairs_below");
    EXPECT_EQ(names[1], "Mine");
    EXPECT_EQ(names[2], "CFGB_Cfg_Value");
    EXPECT_EQ(names[3], "");
    EXPECT_EQ(names[63], "CFGE");
    EXPECT_EQ(names[64], "CFGE_Cfg_Value");

    // Rows keyed by id text; the 13th to 20th names are the protection keys.
    std::string name = "untouched";
    CReservedPackageData bdk;
    bdk.SetPackageId("0x6d42944e");
    // Positions count from 1 here, unlike the list indexes above. Keys fill 13 to 20 and the type
    // follows at 21. For 0 or 22 the output string is left as it was, so a caller must set it
    // beforehand.
    bdk.GetDefaultFieldName(13, name);
    EXPECT_EQ(name, "Protection Key[0]");
    bdk.GetDefaultFieldName(21, name);
    EXPECT_EQ(name, "Protection Type");
    name = "untouched";
    bdk.GetDefaultFieldName(22, name);
    EXPECT_EQ(name, "untouched");
    bdk.GetDefaultFieldName(0, name);
    EXPECT_EQ(name, "untouched");
}

TEST(ReservedPackageData, SizeCommentsAndDiscard)
{
    CReservedPackageData package;
    // An empty package already counts 8 bytes. Each value adds 4, giving 8 + 3 * 4 = 20 further
    // down.
    EXPECT_EQ(package.GetSize(), 8u);
    package.SetPackageId("0x55415254");
    package.AddData("0x1", "");
    package.AddData("2", "");
    package.AddData("0x3", "");
    EXPECT_EQ(package.GetSize(), 20u);
    std::string values;
    // Returns the package size in bytes, not the length of the text, which is 10 characters here.
    EXPECT_EQ(package.GetValuesText(values), 20u);
    EXPECT_EQ(values, "0x1 2 0x3 ");

    package.AddFieldPair("Port", "0x1");
    package.SetFieldComment("Port", "the debug port");
    package.SetFieldComment("Enabled", "");
    std::string comment = "before";
    EXPECT_TRUE(package.GetFieldComment("Port", comment));
    EXPECT_EQ(comment, "the debug port");
    // An empty comment is reported like a missing one.
    EXPECT_FALSE(package.GetFieldComment("Enabled", comment));
    // Set again because the lookup of the empty comment may have changed it.
    comment = "before";
    EXPECT_FALSE(package.GetFieldComment("Missing", comment));
    EXPECT_EQ(comment, "before");

    package.Discard();
    EXPECT_TRUE(package.GetDataList().empty());
    EXPECT_TRUE(package.GetFieldNameList().empty());
    EXPECT_TRUE(package.GetFieldPairList().empty());
    EXPECT_EQ(package.GetPackageId(), "0x55415254");
    EXPECT_EQ(package.GetPackageName(), "UARTID");
    // Comments survive Discard, as do the id and its name. Only values, names and pairs are
    // dropped.
    EXPECT_TRUE(package.GetFieldComment("Port", comment));
}

TEST(ReservedPackageData, CopiesAreDeepAndRemoveDataKeepsPositionsAligned)
{
    CReservedPackageData source;
    source.SetPackageId("0x4750494F");
    source.AddData("1", "");
    source.AddData("0xD4019000", "");
    source.AddData("0x5", "");
    source.AddFieldPair("Address", "0xD4019000");
    source.SetFieldComment("Address", "mfpr");
    // Building the package has marked it as changed. Clearing the flag lets the loop below show
    // that copies take the flag over and do not set it themselves.
    source.SetChanged(false);

    CReservedPackageData copy(source);
    CReservedPackageData assigned;
    // The leftover entry would show up in the comparisons if assignment appended.
    assigned.AddData("stale", "stale");
    assigned = source;
    for (CReservedPackageData* target : {&copy, &assigned}) {
        EXPECT_EQ(target->GetDataList(), source.GetDataList());
        EXPECT_EQ(target->GetFieldNameList(), source.GetFieldNameList());
        EXPECT_EQ(target->GetFieldPairList(), source.GetFieldPairList());
        EXPECT_EQ(target->GetPackageName(), "GPIOID");
        EXPECT_FALSE(target->IsChanged());
    }
    copy.GetDataList()[0] = "7";
    EXPECT_EQ(source.GetDataList()[0], "1");

    assigned = assigned;
    EXPECT_EQ(assigned.GetDataList().size(), 3u);

    // The element is identified by its address, so the pointer must point into this list. The name
    // at the same position goes too, which leaves Value beside 0x5.
    source.RemoveData(&source.GetDataList()[1]);
    EXPECT_EQ(source.GetDataList(), (std::vector<std::string>{"1", "0x5"}));
    EXPECT_EQ(source.GetFieldNameList(),
              (std::vector<std::string>{"Number of GPIO Address & Value Pairs below", "Value"}));
    const std::string foreign = "0x5";
    // The text equals a stored value, yet nothing is removed, because its address lies outside the
    // list.
    source.RemoveData(&foreign);  // not an element of the list: ignored
    EXPECT_EQ(source.GetDataList().size(), 2u);
}

}  // namespace reserved_package_data_test
