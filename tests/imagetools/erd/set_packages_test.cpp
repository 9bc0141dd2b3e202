/*
 * Covers packages that own a list of smaller ones (GPIO and transfer sets) and the consumer id
 * with its list of PIDs. Sets pack their own fields first and then the children's fields in list
 * order, and they can be rebuilt from such a flat list. The consumer id adds a text form that is
 * read and written as a section. Children are held by unique pointers, so copying and assigning
 * have to create new ones.
 */
#include "imagetools/erd/set_packages.h"

#include <gtest/gtest.h>

#include <sstream>

#include "package_words_helper.h"

namespace set_packages_test {

using erdtest::Pack;

// Returns a unique pointer so the result can be moved straight into a set, which then owns it.
std::unique_ptr<CGpio> Gpio(const std::string& address, const std::string& value)
{
    auto gpio = std::make_unique<CGpio>();
    gpio->SetAddressValue(address, value);
    return gpio;
}

TEST(SetPackages, GpioSetPacksCountThenPairs)
{
    CGpioSet set;
    EXPECT_EQ(set.GetErdType(), 102);
    EXPECT_EQ(set.GetEndSectionName(), "End GpioSet");
    set.SetFieldValue(0, "0x2");
    set.GetGpioList().push_back(Gpio("0xD401E000", "0x1"));
    set.GetGpioList().push_back(Gpio("0xD401E004", "0x2"));
    const auto packed = Pack(set);
    EXPECT_EQ(packed.id, 0x4750494Fu);
    EXPECT_EQ(packed.words, (std::vector<uint32_t>{2, 0xD401E000, 1, 0xD401E004, 2}));
    EXPECT_EQ(packed.names, (std::vector<std::string>{"NUM_GPIOS", "ADDRESS", "VALUE", "ADDRESS", "VALUE"}));
    // 8 bytes of header plus five words: the count and two address and value pairs.
    EXPECT_EQ(packed.returned, 28u);
    EXPECT_EQ(packed.size, 28u);

    // The count field is the caller's: a stale one is packed as it stands,
    // while the size follows the list.
    set.SetFieldValue(0, "0x5");
    // Adding or removing a child does not touch this field, so a caller must update it to keep the
    // packed count right.
    EXPECT_EQ(Pack(set).words[0], 5u);
    EXPECT_EQ(set.GetSize(), 28u);
}

TEST(SetPackages, TransferSets)
{
    CTBRXferSet xfers;
    EXPECT_EQ(xfers.GetEndSectionName(), "End TBR Xfer Set");
    // The two fields are present even without children: 8 + 2 * 4 bytes.
    EXPECT_EQ(xfers.GetSize(), 16u);
    auto packed = Pack(xfers);
    EXPECT_EQ(packed.id, 0x54425258u);
    EXPECT_EQ(packed.names, (std::vector<std::string>{"XFER_LOC", "NUM_DATA_PAIRS"}));
    EXPECT_EQ(packed.size, 16u);

    auto xfer = std::make_unique<CXfer>();
    xfer->SetFieldValue(0, "0x7");
    xfer->SetFieldValue(1, "0x8");
    xfers.GetXferList().push_back(std::move(xfer));
    packed = Pack(xfers);
    // Both leading fields stay 0 although a child was added. The child brings two words, which
    // raises the size from 16 to 24.
    EXPECT_EQ(packed.words, (std::vector<uint32_t>{0, 0, 7, 8}));
    EXPECT_EQ(packed.names[2], "DATA_ID");
    EXPECT_EQ(packed.returned, 24u);
    EXPECT_EQ(packed.size, 24u);

    // The customer transfer set is packed under the GPIO tag, the same as a
    // GPIO set.
    CReservedPackageData five;
    // A count followed by two pairs, the flat form from which a set is rebuilt.
    for (const char* text : {"0x2", "0x10", "0x11", "0x20", "0x21"})
        five.AddData(text, "");
    auto infos = CCustTransferAPInfoSet::CreateFromPackage(five);
    CReservedPackageData package;
    EXPECT_EQ(infos->ToReservedPackage(package), 28u);
    EXPECT_EQ(package.GetPackageId(), "0x4750494F");
    EXPECT_EQ(erdtest::Words(package), (std::vector<uint32_t>{2, 0x10, 0x11, 0x20, 0x21}));
    EXPECT_EQ(package.GetFieldNameList()[0], "NUM_TRANSFERTAPINFOCFGS");
}

TEST(SetPackages, CreateFromPackageNeedsCountAndWholePairs)
{
    CReservedPackageData package;
    for (const char* text : {"0x2", "0x10", "0x11", "0x20"})
        package.AddData(text, "");
    // Four values are a count and one and a half pairs. Nothing is taken over, not even the count,
    // which keeps its initial 0.
    auto even = CGpioSet::CreateFromPackage(package);
    EXPECT_TRUE(even->GetGpioList().empty());
    EXPECT_EQ(even->GetFieldValues()[0], "0");

    package.AddData("0x21", "");
    auto odd = CGpioSet::CreateFromPackage(package);
    // The count keeps its original text 0x2 and is not reformatted.
    EXPECT_EQ(odd->GetFieldValues()[0], "0x2");
    ASSERT_EQ(odd->GetGpioList().size(), 2u);
    EXPECT_EQ(odd->GetGpioList()[1]->GetFieldValues(), (std::vector<std::string>{"0x20", "0x21"}));

    EXPECT_TRUE(CGpioSet::CreateFromPackage(CReservedPackageData())->GetGpioList().empty());
}

TEST(SetPackages, CopiesOwnTheirChildren)
{
    CGpioSet set;
    set.GetGpioList().push_back(Gpio("0x1", "0x2"));
    CGpioSet copy(set);
    copy.GetGpioList()[0]->SetAddressValue("0x9", "0x9");
    EXPECT_EQ(set.GetGpioList()[0]->GetFieldValues()[0], "0x1");

    // Starts with more children than the source, so leftovers would show in the size check.
    CGpioSet assigned;
    assigned.GetGpioList().push_back(Gpio("0x5", "0x5"));
    assigned.GetGpioList().push_back(Gpio("0x6", "0x6"));
    assigned = set;
    ASSERT_EQ(assigned.GetGpioList().size(), 1u);
    // Equal content is not enough: sharing a child would give it two owners and free it twice.
    EXPECT_NE(assigned.GetGpioList()[0].get(), set.GetGpioList()[0].get());

    // Assigning through a reference to the same object: clearing the list before copying would
    // lose the child.
    CGpioSet& self = set;
    set = self;
    EXPECT_EQ(set.GetGpioList().size(), 1u);

    // Reset drops children and keeps the fields.
    set.SetFieldValue(0, "0x1");
    set.Reset();
    EXPECT_TRUE(set.GetGpioList().empty());
    EXPECT_EQ(set.GetFieldValues()[0], "0x1");
}

// ---------------------------------------------------------------- consumer id

TEST(ConsumerId, PacksCidThenPids)
{
    CConsumerID consumer;
    consumer.SetCID("ABCD");
    consumer.GetPIDList().push_back("WXYZ");
    // Three words: the CID, the PID count and one PID. No package header is included.
    EXPECT_EQ(consumer.GetSize(), 12u);

    CReservedPackageData shared;
    shared.AddData("0x00000001", "num CIDs");
    // It reports the words of the whole shared package, not its own size.
    EXPECT_EQ(consumer.ToReservedPackage(shared), 24u);
    // The PID count is taken from the list, so it cannot go stale like the count field of a set.
    // Tags are packed one byte per character, the first one highest, so ABCD becomes 0x41424344.
    // With the word already there, the shared package holds four words, hence 8 + 16 = 24 above.
    EXPECT_EQ(shared.GetDataList(), (std::vector<std::string>{"0x00000001", "0x41424344", "0x00000001", "0x5758595A"}));
    EXPECT_EQ(shared.GetFieldNameList(), (std::vector<std::string>{"num CIDs", "ABCD", "num PIDs", "WXYZ"}));

    CConsumerID usb;
    usb.SetCID("USB");
    CReservedPackageData package;
    usb.ToReservedPackage(package);
    // A three-letter tag is padded with a zero byte at the top.
    EXPECT_EQ(package.GetDataList()[0], "0x00555342");
}

TEST(ConsumerId, ReadsItsSection)
{
    struct Case {
        const char* label;
        const char* body;
        bool ok;
        const char* cid;
        std::vector<std::string> pids;
    };
    // The prefix pushes the line past the limit, since the PID alone already has the maximum
    // length.
    const std::string tooLong = "PID = " + std::string(CTimLib::kMaxLineLength, 'P') + "\n";
    // PIDs accumulate in order, while a later CID replaces the earlier one. Unlike in an
    // instruction script, a comment line makes the read fail. Keys are case-sensitive, and values
    // read before a failure are kept. Reaching the end of input without an end line still
    // succeeds.
    const Case cases[] = {
        {"plain", "CID = ABCD\nPID = WXYZ\nEnd_Consumer_ID\n", true, "ABCD", {"WXYZ"}},
        {"pid first, later cid wins", "PID = GPP1\nCID = AAAA\nCID = BBBB\nPID = DDR1\nEnd_Consumer_ID\n", true,
         "BBBB", {"GPP1", "DDR1"}},
        {"no end line", "CID = ABCD\nPID = WXYZ", true, "ABCD", {"WXYZ"}},
        {"comment line", "CID = ABCD\n; note\nPID = WXYZ\nEnd_Consumer_ID\n", false, "ABCD", {}},
        {"unknown key", "CID = ABCD\ncid = x\nEnd_Consumer_ID\n", false, "ABCD", {}},
        {"line too long", nullptr, false, "ABCD", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The null body marks the long-line case, whose text is built at run time and so cannot be
        // a literal in the table.
        const std::string body = c.body ? c.body : "CID = ABCD\n" + tooLong + "End_Consumer_ID\n";
        // A line after the section must never reach the consumer id.
        std::istringstream in(body.back() == '\n' ? body + "Uart\n" : body);
        CConsumerID consumer;
        EXPECT_EQ(consumer.ParseText(in, "Consumer_ID"), c.ok);
        EXPECT_EQ(consumer.GetCID(), c.cid);
        EXPECT_EQ(consumer.GetPIDList(), c.pids);
    }

    // The end line is consumed; the next line is the caller's.
    std::istringstream in("CID = ABCD\nEnd_Consumer_ID\nUart\n");
    CConsumerID consumer;
    ASSERT_TRUE(consumer.ParseText(in, "Consumer_ID"));
    std::string next;
    std::getline(in, next);
    EXPECT_EQ(next, "Uart");
}

TEST(ConsumerId, WritesAndReadsBack)
{
    CConsumerID consumer;
    consumer.SetCID("ABCD");
    std::ostringstream out;
    // A level of 1 gives the same unindented layout as the 0 used below. Without PIDs, no PID line
    // is written.
    EXPECT_TRUE(consumer.WriteText(out, 1));
    EXPECT_EQ(out.str(), "Consumer_ID\nCID = ABCD\nEnd_Consumer_ID\n");

    consumer.GetPIDList() = {"GPP1", "DDR1"};
    std::ostringstream two;
    EXPECT_TRUE(consumer.WriteText(two, 0));
    EXPECT_EQ(two.str(), "Consumer_ID\nCID = ABCD\nPID = GPP1\nPID = DDR1\nEnd_Consumer_ID\n");

    std::istringstream in(two.str());
    std::string first;
    // The caller consumes the opening line and passes it on, so the stream stands at the CID.
    std::getline(in, first);
    CConsumerID back;
    ASSERT_TRUE(back.ParseText(in, first));
    EXPECT_EQ(back.GetCID(), "ABCD");
    EXPECT_EQ(back.GetPIDList(), consumer.GetPIDList());

    // A PID the readers could not take back whole is not written at all.
    consumer.GetPIDList().push_back(std::string(CTimLib::kMaxLineLength, 'X'));
    std::ostringstream refused;
    // The check has to come before the first output, because a section cut off halfway would
    // remain in the stream.
    EXPECT_FALSE(consumer.WriteText(refused, 0));
    EXPECT_TRUE(refused.str().empty());
}

TEST(ConsumerId, CopiesAreDeep)
{
    CConsumerID consumer;
    consumer.SetCID("ABCD");
    consumer.GetPIDList() = {"GPP1"};
    CConsumerID copy(consumer);
    copy.GetPIDList()[0] = "XXXX";
    EXPECT_EQ(consumer.GetPIDList()[0], "GPP1");

    CConsumerID assigned;
    // Three old PIDs against one in the source: assignment must shrink the list, not overwrite
    // just its first entry.
    assigned.GetPIDList() = {"A", "B", "C"};
    assigned = consumer;
    EXPECT_EQ(assigned.GetPIDList(), consumer.GetPIDList());
    EXPECT_EQ(assigned.GetCID(), "ABCD");
}

}  // namespace set_packages_test
