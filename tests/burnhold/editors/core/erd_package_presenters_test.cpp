// The extended reserved-data package dialog, the consumer-id dialog and
// the image-map dialogs: the entries per processor, the road of one edit,
// nested GPIOs and data words, core records, the dialogs of their own and
// what Cancel releases; consumed PIDs by row; image-map duplicates and
// texts.
#include "burnhold/editors/core/erd_consumer_presenter.h"
#include "burnhold/editors/core/erd_field_presenter.h"
#include "burnhold/editors/core/erd_image_map_presenters.h"
#include "burnhold/editors/core/erd_package_presenter.h"

#include "burnhold/editors/support/editor_fixture.h"

#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/erd/gpp_initialization.h"
#include "imagetools/erd/single_record_packages.h"
#include "imagetools/erd/trustzone.h"
#include "imagetools/tim/tim_descriptor.h"

namespace {

using bhctl::BoxIcon;
using bhtest::EditorFixture;

// SetPid() is called on the concrete type, and the package is handed out as the base pointer that
// the package list stores.
template <class Package>
std::unique_ptr<CErdBase> WithPid(const std::string& pid)
{
    auto package = std::make_unique<Package>();
    package->SetPid(pid);
    return package;
}

// The dialogs opened by a presenter are played by callbacks queued in advance. Several of these
// run the real child presenter on the arguments received, so a test covers the hand-over between
// parent and child as well as both ends.
class ErdPackagePresentersTest : public EditorFixture {
protected:
    ErdPackagePresentersTest() { tim.SetProcessorType("VESTAM"); }

    // The field dialog as the user runs it: `choose` an item, type `value`,
    // OK.
    void AnswerField(int choose, const std::string& value)
    {
        // Queued before the action that opens the dialog. The arguments are captured by value
        // because the callback runs after this helper has returned; the presenter inside writes
        // through the row and record references it is given.
        children.ExpectPackageField([choose, value](bool insert, const std::string& name, int& row,
                                                    const std::vector<std::string>* names,
                                                    std::vector<CoreRecord>& records) {
            PackageFieldPresenter field(insert, name, row, names, records);
            field.Init();
            // A negative number keeps the item the dialog opened on, which is how an existing
            // field is edited.
            if (choose >= 0)
                field.OnFieldChosen(choose);
            field.Edit().value = value;
            field.OnOk();
            return DialogResult::Ok;
        });
    }
    // A nested package dialog that adds one child and sets its fields.
    void AnswerNestedChild(const std::string& first, const std::string& second)
    {
        children.ExpectExtReservedDataPackage([this, first, second](const CTimDescriptor& d, const std::string& name,
                                                                    CExtendedReservedData& working, bool locked,
                                                                    const std::string& processor, ErdSlot& slot,
                                                                    CErdBase* parent) {
            // The nested presenter fills the slot that belongs to the parent. Its one possible
            // entry is chosen by Init() itself, so the child exists right after that call.
            ExtPackagePresenter nested(Services(), d, name, working, locked, processor, slot, parent);
            nested.Init();
            EXPECT_EQ(nested.View().entries.size(), 1u);
            EXPECT_NE(slot.created, nullptr);
            // Set on the child directly and not through the field dialog, so the texts keep their
            // typed form; this is why a row further down reads VALUE:0x2 without padding.
            slot.created->SetFieldValue(0, first);
            slot.created->SetFieldValue(1, second);
            return DialogResult::Ok;
        });
    }
    // An empty name and an unlocked choice mean a new package. The slot belongs to the caller and
    // receives what the dialog creates.
    ExtPackagePresenter Adding(ErdSlot& slot)
    {
        return ExtPackagePresenter(Services(), tim, "", working, false, tim.GetProcessorType(), slot, nullptr);
    }
    // Matches the whole text including its tag. Looking the index up keeps the tests independent
    // of the order, which has a test of its own.
    static int EntryOf(const ExtPackagePresenter& p, const std::string& text)
    {
        const auto& entries = p.View().entries;
        const auto found = std::find(entries.begin(), entries.end(), text);
        EXPECT_NE(found, entries.end()) << text;
        return static_cast<int>(found - entries.begin());
    }

    CTimDescriptor tim;
    // The copy the dialogs work on. Core records are edited in its lists, while packages travel
    // through the slot.
    CExtendedReservedData working{"VESTAM"};
};

TEST_F(ErdPackagePresentersTest, TheEntriesFollowTheProcessor)
{
    const std::vector<std::string> cores = {"Clock_Enable (CLKE)", "DDR_Geometry (DDRG)", "DDR_Timing (DDRT)",
                                            "DDR_Custom (DDRC)",   "DDR_Custom (TDDR)",   "Frequency (FREQ)",
                                            "Voltages (VOLT)",     "Configure_Memory_Control (CCMC)"};
    const std::vector<std::string> packages = {
        "AutoBind (BIND)",         "Core_Reset (CORE)",          "Escape_Sequence (ESCS)",
        "GpioSet",                 "Resume_DDR (Rsm2)",          "TBR_Xfer_Set",
        "Uart (UART)",             "Usb (USB)",                  "Usb_Vendor_Request (VREQ)",
        "Consumer_ID (CIDP)",      "DDR_Initialization (DDRn)",  "GPP (GPPn)",
        "Image_Maps (IMAP)",       "Vendor_DDR_Initialization (IDxx)"};
    // The first list is taken by value, so that appending leaves the expected constants unchanged
    // for the next processor.
    const auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char* processor;
        std::vector<std::string> extra;
    } cases[] = {
        {"VESTAM", {}},
        {"VESTAK", {"Trust_Zone (TZID)", "Trust_Zone_Regid (TZON)"}},
        {"LUMEN2", {"Trust_Zone (TZID)", "Trust_Zone_Regid (TZON)", "TZ_Initialization (TZRI)"}},
        {"VESTAA", {"OpDiv (OPDV)", "OpMode (MODE)"}},
        {"LUMEN1", {"OpDiv (OPDV)", "OpMode (MODE)"}},
        {"vestaa", {}},  // the whole text, compared exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.processor);
        std::vector<std::string> texts;
        // The reserved data stays the VESTAM one in every pass; the extra entries follow the
        // processor text passed beside it. Comparing whole vectors also fixes the order: core
        // entries, then the extras, then the packages.
        for (const auto& entry : ExtPackagePresenter::TopLevelEntries(working, c.processor))
            texts.push_back(entry.text);
        EXPECT_EQ(texts, join(join(cores, c.extra), packages));
    }
}

TEST_F(ErdPackagePresentersTest, TheRoadOfOneEdit)
{
    // Add Package, DDR_Timing, Insert Field: the record is in the working
    // copy and the slot stays empty.
    ErdSlot slot;
    ExtPackagePresenter p = Adding(slot);
    p.Init();
    EXPECT_TRUE(p.View().entryEnabled);
    EXPECT_FALSE(p.View().insertField);
    p.OnEntryChosen(EntryOf(p, "DDR_Timing (DDRT)"));
    EXPECT_FALSE(p.View().entryEnabled);  // locked by the choice
    EXPECT_TRUE(p.View().insertField);
    // Item 2 is the third name of the DDR timing list; it comes back as FieldIndex 2, and the
    // typed text is stored as a number.
    AnswerField(2, "0x1234");
    p.OnInsertField();
    ASSERT_EQ(working.DdrTimingList.size(), 1u);
    EXPECT_EQ(working.DdrTimingList[0].FieldIndex, 2u);
    EXPECT_EQ(working.DdrTimingList[0].Value, 0x1234u);
    ASSERT_EQ(p.View().fields.size(), 1u);
    EXPECT_EQ(p.View().fields[0][0], working.SdramSpecNames[2]);
    EXPECT_EQ(p.View().fields[0][1], "0x00001234");
    EXPECT_TRUE(p.View().changed);
    EXPECT_EQ(p.OnOk(), OkAnswer::Accept);
    // A core record has no package object: it lives in the working copy, so there is nothing to
    // hand over in the slot even after OK.
    EXPECT_EQ(slot.Get(), nullptr);
}

TEST_F(ErdPackagePresentersTest, CoreRecordsMoveInsertAndVanishWithoutAName)
{
    const auto size = static_cast<uint32_t>(working.ClockNames.size());
    ASSERT_GE(size, 2u);
    // The last index equals the number of names, one past the last valid one, so that record has
    // no register name. The values A to D tell the records apart after the moves, since two of
    // them share index 0.
    working.ClockEnableList = {{0, 0xA}, {1, 0xB}, {0, 0xC}, {size, 0xD}};
    ErdSlot slot;
    // The name without its tag is enough to find the entry, and the locked flag keeps the choice
    // disabled.
    ExtPackagePresenter p(Services(), tim, "Clock_Enable", working, true, "VESTAM", slot, nullptr);
    p.Init();
    // The record without a register name left the list when shown.
    ASSERT_EQ(working.ClockEnableList.size(), 3u);
    EXPECT_FALSE(p.View().entryEnabled);
    EXPECT_EQ(p.View().entries[static_cast<size_t>(p.View().entry)], "Clock_Enable (CLKE)");

    // Row 1 moved down twice ends last.
    p.Edit().fieldRow = 1;
    p.OnMoveDown();
    EXPECT_EQ(p.View().fieldRow, 2);
    // The first move made the order A, C, B with the selection following to row 2. This second
    // move starts from the last row and changes nothing.
    p.OnMoveDown();
    EXPECT_EQ(working.ClockEnableList[2].Value, 0xBu);
    EXPECT_EQ(working.ClockEnableList[1].Value, 0xCu);

    // Insert with no row chosen goes after the first row.
    p.Edit().fieldRow = -1;
    AnswerField(0, "0x77");
    p.OnInsertField();
    ASSERT_EQ(working.ClockEnableList.size(), 4u);
    // The order is now A, 77, C, B, so row 3 deleted below is the B record.
    EXPECT_EQ(working.ClockEnableList[1].Value, 0x77u);

    // Edit Field needs a row.
    p.Edit().fieldRow = -1;
    prompter.ExpectShow("Select a field to edit.", BoxIcon::Warning);
    p.OnEditField();
    p.Edit().fieldRow = 3;
    p.OnDeleteField();
    EXPECT_EQ(working.ClockEnableList.size(), 3u);
    EXPECT_EQ(p.View().fieldRow, -1);
}

TEST_F(ErdPackagePresentersTest, TheTddrListIsEditedAsItself)
{
    // The values 1 and 2 show which of the two lists a dialog is displaying.
    working.DdrCustomList = {{0, 1}};
    working.OrmondxDdrCustomList = {{0, 2}};
    ASSERT_FALSE(working.OrmondxDdrCustomNames.empty());
    {
        // The TDDR entry by its tagged name.
        ErdSlot slot;
        ExtPackagePresenter p(Services(), tim, "DDR_Custom (TDDR)", working, true, "VESTAM", slot, nullptr);
        p.Init();
        EXPECT_EQ(p.View().entries[static_cast<size_t>(p.View().entry)], "DDR_Custom (TDDR)");
        ASSERT_EQ(p.View().fields.size(), 1u);
        EXPECT_EQ(p.View().fields[0][1], "0x00000002");
    }
    {
        // On ORMONDx the DDR_Custom entry edits the TDDR list; the other
        // list is neither shown nor overwritten.
        CExtendedReservedData ormondx("ORMONDx");
        ormondx.DdrCustomList = {{0, 1}};
        ormondx.OrmondxDdrCustomList = {{0, 2}};
        ErdSlot slot;
        // The untagged name is passed together with the ORMONDx processor, and the one row with
        // the value 2 shows that it led to the TDDR list.
        ExtPackagePresenter p(Services(), tim, "DDR_Custom", ormondx, true, "ORMONDx", slot, nullptr);
        p.Init();
        ASSERT_EQ(p.View().fields.size(), 1u);
        EXPECT_EQ(p.View().fields[0][0], ormondx.OrmondxDdrCustomNames[0]);
        EXPECT_EQ(p.View().fields[0][1], "0x00000002");
        p.Edit().fieldRow = 0;
        p.OnDeleteField();
        EXPECT_TRUE(ormondx.OrmondxDdrCustomList.empty());
        ASSERT_EQ(ormondx.DdrCustomList.size(), 1u);
        EXPECT_EQ(ormondx.DdrCustomList[0].Value, 1u);
    }
}

TEST_F(ErdPackagePresentersTest, AGpioSetCountsTheGpiosAddedInANestedDialog)
{
    ErdSlot slot;
    ExtPackagePresenter p = Adding(slot);
    p.Init();
    // Choosing the entry creates the set at once, before any GPIO is added or OK is pressed.
    p.OnEntryChosen(EntryOf(p, "GpioSet"));
    ASSERT_NE(slot.created, nullptr);
    ASSERT_EQ(p.View().fields.size(), 1u);
    EXPECT_EQ(p.View().fields[0], (ExtPackagePresenter::FieldRow{"NUM_GPIOS", "0x00000000"}));
    // The set grows by nested packages, so Add Package is on, while its own fields are fixed and
    // cannot be inserted.
    EXPECT_TRUE(p.View().addPackage);
    EXPECT_FALSE(p.View().insertField);

    AnswerNestedChild("0xD4019000", "0x1");
    p.OnAddPackage();
    AnswerNestedChild("0xD4019004", "0x2");
    p.OnAddPackage();
    ASSERT_EQ(p.View().nested.size(), 2u);
    // A nested row holds the type, the number counted from 1 and the fields as name and text
    // pairs.
    EXPECT_EQ(p.View().nested[1], (ExtPackagePresenter::NestedRow{"Gpio", "2", "ADDRESS:0xD4019004;VALUE:0x2;"}));
    EXPECT_EQ(p.View().fields[0][1], "0x00000002");
    // The cast to a reference throws if the created package were of another type, so the checks
    // below run on a real GPIO set.
    auto& set = dynamic_cast<CGpioSet&>(*slot.created);
    EXPECT_EQ(set.GetGpioList().size(), 2u);

    // A cancelled nested dialog adds nothing; Delete Package removes a child.
    children.ExpectExtReservedDataPackage([](const CTimDescriptor&, const std::string&, CExtendedReservedData&, bool,
                                             const std::string&, ErdSlot& child, CErdBase*) {
        // The callback leaves a child in the slot and still answers Cancel, so the parent has to
        // go by the answer and not by whether the slot is filled.
        child.created = CErdBase::CreateByType(static_cast<int>(ErdPackageType::Gpio));
        return DialogResult::Cancel;
    });
    p.OnAddPackage();
    EXPECT_EQ(set.GetGpioList().size(), 2u);
    p.Edit().nestedRow = 0;
    p.OnDeletePackage();
    EXPECT_EQ(set.GetGpioList().size(), 1u);
    // The count in the field row follows the deletion too, not just the additions.
    EXPECT_EQ(p.View().fields[0][1], "0x00000001");

    // Cancel releases the created set.
    p.OnCancel();
    // The set variable above referred to this package and must not be used from here on.
    EXPECT_EQ(slot.Get(), nullptr);
}

TEST_F(ErdPackagePresentersTest, ANestedGpioIsEditedInPlace)
{
    CGpioSet set;
    set.GetGpioList().push_back(std::make_unique<CGpio>());
    set.GetGpioList()[0]->SetAddressValue("0x10", "0x20");
    ErdSlot slot;
    // An existing package is lent to the slot and stays owned by the test; the created member is
    // for packages the dialog makes itself.
    slot.edited = &set;
    ExtPackagePresenter p(Services(), tim, "GpioSet", working, true, "VESTAM", slot, nullptr);
    p.Init();
    ASSERT_EQ(p.View().nested.size(), 1u);
    // NUM_GPIOS follows the children when shown.
    EXPECT_EQ(set.GetFieldValues()[0], "0x00000001");
    p.Edit().nestedRow = 0;
    // The callback stands for the user editing one field of the child: it checks that the dialog
    // is locked to Gpio, opens the real presenter and changes row 1.
    children.ExpectExtReservedDataPackage([this](const CTimDescriptor& d, const std::string& name,
                                                 CExtendedReservedData& copy, bool locked,
                                                 const std::string& processor, ErdSlot& child, CErdBase* parent) {
        EXPECT_EQ(name, "Gpio");
        EXPECT_TRUE(locked);
        ExtPackagePresenter nested(Services(), d, name, copy, locked, processor, child, parent);
        nested.Init();
        EXPECT_EQ(nested.View().fields[1], (ExtPackagePresenter::FieldRow{"VALUE", "0x00000020"}));
        nested.Edit().fieldRow = 1;
        // Queued inside the outer callback, just before the nested presenter opens its field
        // dialog.
        AnswerField(-1, "0x21");
        nested.OnEditField();
        return DialogResult::Cancel;  // the field was written in place all the same
    });
    p.OnEditPackage();
    // The parent's dialog was answered with Cancel, but the child was edited through the slot
    // itself and has the new value.
    EXPECT_EQ(set.GetGpioList()[0]->GetFieldValues()[1], "0x00000021");
    // Every field in step is written back, the untouched one in its hex form.
    EXPECT_EQ(p.View().nested[0][2], "ADDRESS:0x00000010;VALUE:0x00000021;");
}

TEST_F(ErdPackagePresentersTest, UsbVendorRequestDataWords)
{
    const struct {
        // The second column of the DATA row is not the number of words: six words show 1 and three
        // show 0.
        size_t words;
        const char* shown;
    } cases[] = {{6, "1"}, {3, "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        CUsbVendorReq request;
        request.GetDataList().assign(c.words, "0x1");
        ErdSlot slot;
        slot.edited = &request;
        ExtPackagePresenter p(Services(), tim, "Usb_Vendor_Request", working, true, "VESTAM", slot, nullptr);
        p.Init();
        ASSERT_EQ(p.View().nested.size(), 1u);
        EXPECT_EQ(p.View().nested[0][0], "DATA");
        EXPECT_EQ(p.View().nested[0][1], c.shown);
        // The words are left out of the field rows, one row fewer than the package has fields, and
        // are reached through the nested DATA row and Edit Package instead.
        EXPECT_EQ(p.View().fields.size(), request.GetFieldCount() - 1);  // DATA has no field row
        EXPECT_TRUE(p.View().editPackage);
        EXPECT_FALSE(p.View().addPackage);
    }

    // The nested data-word dialog appends one word through the field dialog.
    CUsbVendorReq request;
    request.GetDataList() = {"0x1", "0x2"};
    // The words belong to the request passed as the parent, so this dialog needs neither a created
    // nor an edited package in its slot.
    ErdSlot none;
    ExtPackagePresenter words(Services(), tim, "DATA", working, true, "VESTAM", none, &request);
    words.Init();
    EXPECT_EQ(words.View().entries, std::vector<std::string>{"DATA"});
    EXPECT_TRUE(words.View().insertField);
    EXPECT_TRUE(words.View().deleteField);
    ASSERT_EQ(words.View().fields.size(), 2u);
    EXPECT_EQ(words.View().fields[1], (ExtPackagePresenter::FieldRow{"DATA[1]", "0x2"}));
    // The last row is selected, and the new word goes in after it.
    words.Edit().fieldRow = 1;
    AnswerField(-1, "0xAB");
    words.OnInsertField();
    // Inserting writes the whole list back, so the two older words change to the eight-digit form
    // as well.
    EXPECT_EQ(request.GetDataList(), (std::vector<std::string>{"0x00000001", "0x00000002", "0x000000AB"}));
    words.Edit().fieldRow = 0;
    words.OnDeleteField();
    EXPECT_EQ(request.GetDataList(), (std::vector<std::string>{"0x00000002", "0x000000AB"}));
}

TEST_F(ErdPackagePresentersTest, PackagesWithDialogsOfTheirOwnEndThisOne)
{
    {
        // Image_Maps: its dialog opens at once; its Cancel ends this one and
        // the created package is released.
        ErdSlot slot;
        ExtPackagePresenter p = Adding(slot);
        p.Init();
        // Queued before the entry is chosen, because the choice itself opens the child dialog.
        children.ExpectImageMapsPackage([](const CTimDescriptor&, CImageMaps&) { return DialogResult::Cancel; });
        p.OnEntryChosen(EntryOf(p, "Image_Maps (IMAP)"));
        // Asserted first, since the next line reads the optional and must not do so when it is
        // empty.
        ASSERT_TRUE(p.View().endWith.has_value());
        EXPECT_EQ(*p.View().endWith, DialogResult::Cancel);
        EXPECT_EQ(slot.Get(), nullptr);
    }
    {
        // Consumer_ID: OK ends this one with OK and hands the package over.
        ErdSlot slot;
        ExtPackagePresenter p = Adding(slot);
        p.Init();
        // The child dialog changes the created package in place, so the id set here is found in
        // the slot afterwards without an OK on the outer dialog.
        children.ExpectConsumerPackage([](const CTimDescriptor&, CConsumerID& consumer) {
            consumer.SetCID("TBRI");
            return DialogResult::Ok;
        });
        p.OnEntryChosen(EntryOf(p, "Consumer_ID (CIDP)"));
        EXPECT_EQ(p.View().endWith, DialogResult::Ok);
        ASSERT_NE(slot.created, nullptr);
        EXPECT_EQ(dynamic_cast<CConsumerID&>(*slot.created).GetCID(), "TBRI");
    }
    // These three package types share one child dialog, which receives them as their base type.
    for (const char* entry : {"DDR_Initialization (DDRn)", "GPP (GPPn)", "Vendor_DDR_Initialization (IDxx)"}) {
        SCOPED_TRACE(entry);
        ErdSlot slot;
        ExtPackagePresenter p = Adding(slot);
        p.Init();
        children.ExpectInitializationPackage([](const CTimDescriptor&, CErdBase&) { return DialogResult::Ok; });
        p.OnEntryChosen(EntryOf(p, entry));
        EXPECT_EQ(p.View().endWith, DialogResult::Ok);
        EXPECT_NE(slot.created, nullptr);
    }
}

TEST_F(ErdPackagePresentersTest, AnExistingPackageKeepsFieldEditsAfterCancel)
{
    CUart uart;
    ErdSlot slot;
    slot.edited = &uart;
    ExtPackagePresenter p(Services(), tim, "Uart", working, true, "VESTAM", slot, nullptr);
    p.Init();
    EXPECT_EQ(p.View().entries[static_cast<size_t>(p.View().entry)], "Uart (UART)");
    // A package has a fixed set of fields: they can be edited, but none can be inserted.
    EXPECT_TRUE(p.View().editField);
    EXPECT_FALSE(p.View().insertField);
    p.Edit().fieldRow = 1;
    AnswerField(-1, "0x1");
    p.OnEditField();
    p.OnCancel();
    // The field dialog wrote into the package directly, so Cancel has nothing pending to drop. In
    // contrast to a package created by the dialog, the lent one also stays in its slot.
    EXPECT_EQ(uart.GetFieldValues()[1], "0x00000001");
    EXPECT_EQ(slot.edited, &uart);
}

// ---- Consumer Package -------------------------------------------------------------------

class ConsumerPresenterTest : public ErdPackagePresentersTest {
protected:
    // Three packages with a PID and, between them, a UART without one. The UART must not show up
    // among the available PIDs, so these are P1, P2 and P3 in package order.
    ConsumerPresenterTest()
    {
        auto& packages = tim.GetExtendedReservedData().Packages;
        packages.push_back(WithPid<CDDRInitialization>("P1"));
        packages.push_back(std::make_unique<CUart>());
        packages.push_back(WithPid<CGPPInitialization>("P2"));
        packages.push_back(WithPid<CTzInitialization>("P3"));
    }
    // The live list of the consumer, not a copy; a test sets it before building the presenter and
    // sees the presenter's changes in it.
    std::vector<std::string>& Pids() { return consumer.GetPIDList(); }
    CConsumerID consumer;
};

TEST_F(ConsumerPresenterTest, ANewPackageShowsNothingUntilAnIdIsChosen)
{
    ConsumerPresenter p(Services(), tim, consumer);
    p.Init();
    EXPECT_EQ(consumer.GetCID(), "0");
    EXPECT_EQ(p.View().consumerId, -1);
    EXPECT_TRUE(p.View().consumed.empty());
    EXPECT_TRUE(p.View().available.empty());
    // Without an id the dialog has no lists to act on, so the four buttons are off together.
    EXPECT_FALSE(p.View().consumeEnabled || p.View().releaseEnabled || p.View().upEnabled || p.View().downEnabled);
    p.OnConsumerIdChosen(1);
    EXPECT_EQ(consumer.GetCID(), "TBRI");
    EXPECT_EQ(p.View().available, (std::vector<std::string>{"P1", "P2", "P3"}));
    EXPECT_TRUE(p.View().consumeEnabled);

    // The id is found by a case-insensitive prefix.
    consumer.SetCID("tz");
    // A second presenter is needed because the id is looked up when the dialog opens; "tz" selects
    // the third id in the list.
    ConsumerPresenter again(Services(), tim, consumer);
    again.Init();
    EXPECT_EQ(again.View().consumerId, 2);
}

TEST_F(ConsumerPresenterTest, ConsumeInsertsAfterTheSelectedRow)
{
    // An id from the list is set first, since the rows stay empty without one.
    consumer.SetCID("OBMI");
    for (int selected : {0, -1}) {
        SCOPED_TRACE(selected);
        // The first pass adds P3 to the list, so it is put back before the next presenter reads
        // it. P3 is available because it is the one PID not consumed yet.
        Pids() = {"P1", "P2"};
        ConsumerPresenter p(Services(), tim, consumer);
        p.Init();
        ASSERT_EQ(p.View().available, std::vector<std::string>{"P3"});
        p.Edit().consumedRow = selected;
        p.Edit().availableRow = 0;
        p.OnConsume();
        // With row 0 selected P3 goes behind P1; with nothing selected it goes to the end.
        EXPECT_EQ(Pids(), selected == 0 ? (std::vector<std::string>{"P1", "P3", "P2"})
                                        : (std::vector<std::string>{"P1", "P2", "P3"}));
        EXPECT_TRUE(p.View().available.empty());
    }
}

TEST_F(ConsumerPresenterTest, RowsFollowTheirPidsWhenSomeAreHiddenOrShared)
{
    // PX has no package: not shown, yet kept. P1 is shared by two packages.
    tim.GetExtendedReservedData().Packages.push_back(WithPid<CGPPInitialization>("P1"));
    consumer.SetCID("OBMI");
    Pids() = {"PX", "P1", "P2", "P1"};
    ConsumerPresenter p(Services(), tim, consumer);
    p.Init();
    // PX gives no row, each P1 gives two because two packages share it, and P2 gives one: 0 + 2 +
    // 1 + 2 makes five rows for four PIDs. Row numbers therefore cannot be used as positions in
    // the PID list.
    EXPECT_EQ(p.View().consumed, (std::vector<std::string>{"P1", "P1", "P2", "P1", "P1"}));

    // Row 2 (P2, third PID) moves up over the P1 of row 1: PX stays first.
    p.OnConsumedRowChosen(2);
    EXPECT_TRUE(p.View().upEnabled);
    p.OnMoveUp();
    // P2 changes places with the PID of the row above it, the first P1, and not with a single row
    // of it.
    EXPECT_EQ(Pids(), (std::vector<std::string>{"PX", "P2", "P1", "P1"}));
    EXPECT_EQ(p.View().consumedRow, 1);

    // Moves at the ends change nothing.
    p.OnConsumedRowChosen(0);
    // P2 is now the first visible row. The hidden PX stands before it in the list, but it has no
    // row and is not exchanged.
    p.OnMoveUp();
    p.OnConsumedRowChosen(4);
    EXPECT_FALSE(p.View().downEnabled);
    p.OnMoveDown();
    EXPECT_EQ(Pids(), (std::vector<std::string>{"PX", "P2", "P1", "P1"}));

    // ">>>" removes only the first P1.
    p.OnConsumedRowChosen(3);
    p.OnRelease();
    EXPECT_EQ(Pids(), (std::vector<std::string>{"PX", "P2", "P1"}));

    // "<<<" after the PID of the selected row, not at the row's number.
    Pids() = {"PX", "P2"};
    ConsumerPresenter q(Services(), tim, consumer);
    q.Init();
    // Row 0 is P2, the second PID. Inserting by the row number would put P3 directly before P2;
    // inserting after the PID gives PX, P2, P3.
    q.Edit().consumedRow = 0;
    // Looked up by its text, because P1 is not consumed here and is therefore offered as well.
    q.Edit().availableRow = static_cast<int>(std::find(q.View().available.begin(), q.View().available.end(), "P3") -
                                             q.View().available.begin());
    q.OnConsume();
    EXPECT_EQ(Pids(), (std::vector<std::string>{"PX", "P2", "P3"}));
}

// ---- Image maps ----------------------------------------------------------------------------

class ImageMapPresentersTest : public ErdPackagePresentersTest {
protected:
    // The entry dialog as the user runs it.
    void AnswerEntry(int id, int type, const std::string& partition, const std::string& address, bool enable)
    {
        // The arguments are copied into the callback, which runs later when Add or Edit opens the
        // entry dialog; this is captured for Services().
        children.ExpectImageMapInfo([=, this](CImageMapInfo& entry) {
            ImageMapInfoPresenter info(Services(), entry);
            info.Init();
            // A negative id or type leaves the choice made by Init() as it is.
            if (id >= 0)
                info.OnImageIdChosen(id);
            if (type >= 0)
                info.OnImageTypeChosen(type);
            info.Edit().partition = partition;
            info.Edit().address = address;
            info.Edit().enable = enable;
            // The answer follows the presenter's own check, so a refused OK reaches the list as
            // Cancel and the entry is not taken.
            return info.OnOk() == OkAnswer::Accept ? DialogResult::Ok : DialogResult::Cancel;
        });
    }
    CImageMaps maps;
};

TEST_F(ImageMapPresentersTest, AnEntryIsWrittenAsItsTexts)
{
    ImageMapsPresenter p(Services(), tim, maps);
    p.Init();
    EXPECT_EQ(p.View().count, "0");
    // TIM2, CUSTMOZIEDIMAGE_TYPE3, partition 5, 0x1234567890, Enable.
    AnswerEntry(1, 6, "5", "0x1234567890", true);
    p.OnAdd();
    ASSERT_EQ(p.View().rows.size(), 1u);
    // The columns are id, partition, type, address and enable. The id is the ASCII code of TIM2,
    // 54 49 4D 32, and the type at position 6 has the number 12, written as 0x0000000C.
    EXPECT_EQ(p.View().rows[0],
              (ImageMapsPresenter::Row{"0x54494D32", "0x00000005", "0x0000000C", "0x1234567890", "1"}));
    EXPECT_EQ(p.Working().GetMapList()[0]->GetFieldValues()[CImageMapInfo::kFlashAddressHi], "0x00000000");
    // The count field of the package is kept in step with the list, in the working copy now and in
    // the original after OK.
    EXPECT_EQ(p.Working().GetFieldValues()[0], "0x00000001");
    EXPECT_TRUE(maps.GetMapList().empty());  // a copy until OK
    EXPECT_EQ(p.OnOk(), OkAnswer::Accept);
    ASSERT_EQ(maps.GetMapList().size(), 1u);
    EXPECT_EQ(maps.GetFieldValues()[0], "0x00000001");
}

TEST_F(ImageMapPresentersTest, DuplicatesAreRefusedAndDeleteEmptiesTheList)
{
    ImageMapsPresenter p(Services(), tim, maps);
    p.Init();
    // The reference entry for the duplicates: the first id, the type the dialog opens on, and
    // address 0x1000.
    AnswerEntry(0, -1, "0", "0x0000001000", true);
    p.OnAdd();
    // Each candidate shares exactly one key with that entry: first the id, then the address, and
    // finally the type, which -1 leaves at the same default.
    const struct {
        int id;
        const char* address;
        int type;
    } duplicates[] = {{0, "0x0000002000", 1}, {1, "0x0000001000", 1}, {1, "0x0000002000", -1}};
    for (const auto& d : duplicates) {
        AnswerEntry(d.id, d.type, "0", d.address, true);
        // The entry dialog accepts these values; the refusal comes from the list dialog after the
        // entry has been returned.
        prompter.ExpectShow(
            "Wrong setting:same ID or same Image Type or same Flash address is configured in previous image",
            BoxIcon::Warning);
        p.OnAdd();
    }
    EXPECT_EQ(p.View().count, "1");
    // Edit (no duplicate check) and Delete.
    p.Edit().selectedRow = 0;
    AnswerEntry(-1, 1, "2", "0x0000001000", false);
    p.OnEdit();
    // The type changed to number 1 and the enable flag to 0, while the id was left alone by the
    // -1.
    EXPECT_EQ(p.View().rows[0][2], "0x00000001");
    EXPECT_EQ(p.View().rows[0][4], "0");
    // The edited row is still selected, and this list deletes it without asking first.
    p.OnDelete();
    EXPECT_EQ(p.View().count, "0");
    EXPECT_TRUE(p.View().rows.empty());
}

TEST_F(ImageMapPresentersTest, AnEntryOpensOnItsIdAndType)
{
    CImageMapInfo entry;
    {
        // Kept in a scope of its own, so this presenter is gone before the entry is changed for
        // the next one.
        ImageMapInfoPresenter fresh(Services(), entry);
        fresh.Init();
        EXPECT_EQ(fresh.View().imageId, -1);  // "0" names no id
        EXPECT_EQ(fresh.View().imageType, 0);
    }
    entry.SetFieldValue(CImageMapInfo::kImageId, "0x54494D48");  // TIMH is not offered
    entry.SetFieldValue(CImageMapInfo::kImageType, "0x00000001");
    entry.SetFieldValue(CImageMapInfo::kPartition, "0x00000003");
    ImageMapInfoPresenter p(Services(), entry);
    p.Init();
    EXPECT_EQ(p.View().imageId, -1);
    // The entry stores the type's number, and the dialog turns it back into a position when it
    // opens.
    EXPECT_EQ(ImageMapInfoPresenter::ImageTypes()[static_cast<size_t>(p.View().imageType)].text, "RECOVERYIMAGE");
    // Stored as eight hex digits, shown as a plain number.
    EXPECT_EQ(p.View().partition, "3");
    p.OnImageIdChosen(4);
    // The hex text follows the chosen id at once; 54 49 4D 41 are the letters TIMA.
    EXPECT_EQ(p.View().imageIdHex, "0x54494D41");

    // A partition that is no number is refused, the entry unchanged.
    p.Edit().partition = "x";
    prompter.ExpectShow("Please enter an integer.", BoxIcon::Warning);
    EXPECT_EQ(p.OnOk(), OkAnswer::Stay);
    // The id chosen above is still in the dialog alone: a refused OK writes none of the fields,
    // not even the valid ones.
    EXPECT_EQ(entry.GetFieldValues()[CImageMapInfo::kImageId], "0x54494D48");
    EXPECT_EQ(ImageMapInfoPresenter::ImageIds().size(), 24u);
    EXPECT_EQ(ImageMapInfoPresenter::ImageTypes().size(), 24u);
    // Position 23 carries the number 29, so position and number must not be mixed up; the entry
    // gets the number.
    EXPECT_EQ(ImageMapInfoPresenter::ImageTypes()[23].number, 29);
}

}  // namespace
