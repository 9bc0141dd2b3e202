// The reserved-data list: its rows and totals, the classic package
// commands, which dialog each extended entry gets and what its OK or
// Cancel leaves, the PIDs the consumer ids follow, and the road of one
// edit through the real extended package presenter.
#include "burnhold/editors/core/erd_common.h"
#include "burnhold/editors/core/erd_field_presenter.h"
#include "burnhold/editors/core/erd_package_presenter.h"
#include "burnhold/editors/core/reserved_data_presenter.h"

#include "burnhold/editors/support/editor_fixture.h"
#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/erd/gpp_initialization.h"
#include "imagetools/erd/set_packages.h"
#include "imagetools/erd/single_record_packages.h"

namespace {

using bhctl::BoxIcon;
using bhtest::EditorFixture;
using Row = ReservedDataPresenter::Row;

// The package keeps its words twice, as field pairs and as a data list, so each value goes into
// both. The field names stay blank. The id decides the name shown: "0x55415254" appears as UARTID.
std::unique_ptr<CReservedPackageData> Classic(const std::string& id, std::vector<std::string> values)
{
    auto package = std::make_unique<CReservedPackageData>();
    package->SetPackageId(id);
    for (auto& value : values) {
        package->AddFieldPair("", value);
        package->AddData(value, "");
    }
    return package;
}

// Serves both the DDR and the GPP initialization packages, the kinds whose PID the consumer ids
// refer to.
template <class Init>
std::unique_ptr<Init> InitPackage(const std::string& pid)
{
    auto package = std::make_unique<Init>();
    package->SetPid(pid);
    return package;
}

// GetPIDList gives access to the consumer's own list, so assigning through it replaces the PIDs.
// The order given is kept, and a PID may appear more than once.
std::unique_ptr<CConsumerID> Consumer(const std::string& cid, std::vector<std::string> pids)
{
    auto consumer = std::make_unique<CConsumerID>();
    consumer->SetCID(cid);
    consumer->GetPIDList() = std::move(pids);
    return consumer;
}

class ReservedDataPresenterTest : public EditorFixture {
protected:
    // The changed mark is cleared last, so that a mark found by a test comes from what the test
    // did and not from this setup.
    ReservedDataPresenterTest()
    {
        tim.SetProcessorType("VESTAM");
        Erd().SetProcessorType("VESTAM");
        tim.SetChanged(false);
    }
    CExtendedReservedData& Erd() { return tim.GetExtendedReservedData(); }
    // Builds a new presenter on the same descriptor, so data put into tim beforehand shows up in
    // its rows. The former presenter is destroyed, and references to its view with it.
    ReservedDataPresenter& Open()
    {
        presenter = std::make_unique<ReservedDataPresenter>(Services(), tim);
        presenter->Init();
        return *presenter;
    }
    // Returns a copy, so the caller holds the PIDs as they were at the time of the call.
    std::vector<std::string> Pids(size_t consumer) { return Erd().ConsumerIds[consumer]->GetPIDList(); }
    // The row of the extended list whose first column is `label`.
    int ExtendedRow(const std::string& label, int nth = 0)
    {
        // nth counts matching rows from 0 and is lowered only on a match, since && skips the rest
        // otherwise. With nth = 1 the first "DDR_Custom" row lowers it to 0 and the second one is
        // returned.
        const auto& rows = presenter->View().extendedRows;
        for (size_t r = 0; r < rows.size(); ++r)
            if (rows[r][0] == label && nth-- == 0)
                return static_cast<int>(r);
        // ADD_FAILURE marks the test as failed but does not stop it; the caller goes on with -1,
        // the value for no selection.
        ADD_FAILURE() << "no row " << label;
        return -1;
    }

    // Must outlive the presenter that edits it, hence declared first.
    CTimDescriptor tim;
    std::unique_ptr<ReservedDataPresenter> presenter;
};

// ---- Rows and totals -------------------------------------------------------------------

TEST_F(ReservedDataPresenterTest, RowsAndTotals)
{
    auto& empty = Open();
    EXPECT_TRUE(empty.View().classicRows.empty());
    EXPECT_TRUE(empty.View().extendedRows.empty());
    EXPECT_EQ(empty.View().reservedTotal, "0");
    EXPECT_EQ(empty.View().extendedTotal, "0");

    // Extended data alone carries the 16 bytes of the reserved area's frame.
    Erd().ClockEnableList = {{0, 1}, {1, 0}};  // 8 + 2 x 8
    auto& extendedOnly = Open();
    EXPECT_EQ(extendedOnly.View().extendedTotal, "40");

    tim.GetReservedDataList().push_back(Classic("0x55415254", {"0x4655", "0x1", "0x2"}));
    auto& both = Open();
    ASSERT_EQ(both.View().classicRows.size(), 1u);
    // Three words make 8 + 3 x 4 = 20 bytes. Each value in the last column is followed by a space,
    // the last one too.
    EXPECT_EQ(both.View().classicRows[0], (Row{"UARTID", "20", "0x4655 0x1 0x2 "}));
    // Once there is classic data, the 16 bytes of the frame count in its total: 20 + 16 = 36. The
    // extended total falls from 40 to its own 24.
    EXPECT_EQ(both.View().reservedTotal, "36");
    EXPECT_EQ(both.View().extendedTotal, "24");
    const uint8_t extra[4] = {1, 2, 3, 4};
    ASSERT_TRUE(tim.SetExtraReservedBytes(extra, sizeof extra));
    // The four extra bytes are added to the classic total: 36 + 4.
    EXPECT_EQ(Open().View().reservedTotal, "40");
}

TEST_F(ReservedDataPresenterTest, ExtendedRowTexts)
{
    // The second record's index equals the number of clock names, one past the last, so no name
    // belongs to it.
    Erd().ClockEnableList = {{0, 0x11}, {static_cast<uint32_t>(Erd().ClockNames.size()), 0x22}};
    Erd().OrmondxDdrCustomList = {{0, 5}};
    Erd().OrmondxDdrCustomNames = {"TDDR_REG"};
    Erd().Packages.push_back(InitPackage<CDDRInitialization>("DDR1"));
    auto request = std::make_unique<CUsbVendorReq>();
    request->GetDataList() = {"0x1", "0x2"};
    Erd().Packages.push_back(std::move(request));
    Erd().ConsumerIds.push_back(Consumer("TBRI", {"DDR1", "GPP1"}));
    Erd().ConsumerIds.push_back(Consumer("OBMI", {}));
    auto& p = Open();
    const auto& rows = p.View().extendedRows;
    // One clock row, one TDDR row, two packages and two consumer ids, in that order. The rows
    // below are addressed by these positions.
    ASSERT_EQ(rows.size(), 6u);
    // The record without a register name was counted, then dropped.
    EXPECT_EQ(rows[0], (Row{"Clock_Enable", "2", Erd().ClockNames[0] + ":0x00000011;"}));
    // Building the rows changed the model itself: the nameless record is gone from the list,
    // although the row's count still says 2.
    EXPECT_EQ(Erd().ClockEnableList.size(), 1u);
    EXPECT_EQ(rows[1], (Row{"DDR_Custom", "1", "TDDR_REG:0x00000005;"}));
    EXPECT_EQ(rows[2][2], "DDR_PID:DDR1;");
    // The values are joined by commas with nothing after the last. The text before "DATA:" is left
    // unchecked.
    EXPECT_EQ(rows[3][2].substr(rows[3][2].find("DATA:")), "DATA:0x1,0x2");
    EXPECT_EQ(rows[4], (Row{"Consumer_ID", "28", "CID:TBRI;PID:DDR1;PID:GPP1;"}));
    EXPECT_EQ(rows[5], (Row{"Consumer_ID", "8", "CID:OBMI;"}));
}

// ---- Classic packages --------------------------------------------------------------------

TEST_F(ReservedDataPresenterTest, ClassicPackagesAreAddedAfterTheSelectionAndMarked)
{
    tim.GetReservedDataList().push_back(Classic("0x55415254", {"0x1"}));
    tim.GetReservedDataList().push_back(Classic("0x00555342", {"0x2"}));
    auto& p = Open();
    // The id is captured by copy because the dialog opens after this helper has returned. The
    // package handed to the dialog must still be blank, which the empty name shows.
    const auto answer = [this](const std::string& id) {
        children.ExpectReservedPackage([id](const std::string& processor, CReservedPackageData& package) {
            EXPECT_EQ(processor, "VESTAM");
            EXPECT_TRUE(package.GetPackageName().empty());
            package.SetPackageId(id);
            return DialogResult::Ok;
        });
    };
    answer("0x4E4F4643");  // NOFC
    p.OnAddClassic();
    // Without a selection the first package went to the end. With row 0 selected the next one goes
    // in at index 1, between UARTID and USBID.
    p.Edit().classicSelection = 0;
    answer("0x4E4F4B44");  // NOKD
    p.OnAddClassic();
    std::vector<std::string> names;
    for (const auto& row : p.View().classicRows)
        names.push_back(row[0]);
    EXPECT_EQ(names, (std::vector<std::string>{"UARTID", "NOKD", "USBID", "NOFC"}));
    EXPECT_TRUE(p.View().titleMark);
    EXPECT_TRUE(tim.IsReservedDataChanged());
    EXPECT_TRUE(tim.IsChanged());

    // An edit taken back only when the package says it changed.
    p.Edit().classicSelection = 0;
    children.ExpectReservedPackage([](const std::string&, CReservedPackageData& package) {
        package.SetChanged(false);
        package.GetDataList()[0] = "0x9";
        return DialogResult::Ok;
    });
    p.OnEditClassic();
    // The dialog answered OK but left the package unmarked, so its new word was not taken over.
    EXPECT_EQ(tim.GetReservedDataList()[0]->GetDataList()[0], "0x1");
    children.ExpectReservedPackage([](const std::string&, CReservedPackageData& package) {
        package.GetDataList()[0] = "0x9";
        package.SetChanged(true);
        return DialogResult::Cancel;
    });
    p.OnEditClassic();
    // The changed mark alone is not enough either, since Cancel drops the edit. An edit needs both
    // OK and the mark.
    EXPECT_EQ(tim.GetReservedDataList()[0]->GetDataList()[0], "0x1");

    // Moves stop at the ends; delete asks nothing.
    p.Edit().classicSelection = 0;
    p.OnMoveUp();
    EXPECT_EQ(tim.GetReservedDataList()[0]->GetPackageName(), "UARTID");
    p.OnMoveDown();
    // The selection follows the moved package, so repeated moves carry the same package along.
    EXPECT_EQ(p.View().classicSelection, 1);
    EXPECT_EQ(tim.GetReservedDataList()[1]->GetPackageName(), "UARTID");
    p.Edit().classicSelection = 3;
    p.OnMoveDown();
    EXPECT_EQ(tim.GetReservedDataList()[3]->GetPackageName(), "NOFC");
    // The selection is still on index 3, so NOFC is the package that goes.
    p.OnDeleteClassic();
    EXPECT_EQ(p.View().classicRows.size(), 3u);
    p.Edit().classicSelection = -1;
    p.OnDeleteClassic();
    EXPECT_EQ(p.View().classicRows.size(), 3u);
}

// ---- Extended entries ------------------------------------------------------------------

TEST_F(ReservedDataPresenterTest, ThePidsOfDdrAndGppPackagesFollowIntoTheConsumerIds)
{
    // "DDR2" is listed here before such a package exists, to show what adding the package does to
    // a consumer id that already names it.
    Erd().ConsumerIds.push_back(Consumer("TBRI", {"GPP1", "DDR2"}));
    Erd().ConsumerIds.push_back(Consumer("OBMI", {"GPP1"}));
    Erd().Packages.push_back(InitPackage<CGPPInitialization>("GPP1"));
    auto& p = Open();

    // Added with P: P goes to every consumer id.
    children.ExpectExtReservedDataPackage([](const CTimDescriptor&, const std::string& name, CExtendedReservedData&,
                                             bool locked, const std::string&, ErdSlot& slot, CErdBase*) {
        // An add opens the general dialog with no entry name and unlocked, and the dialog returns
        // its new package through slot.created.
        EXPECT_EQ(name, "");
        EXPECT_FALSE(locked);
        slot.created = InitPackage<CDDRInitialization>("DDR2");
        return DialogResult::Ok;
    });
    p.OnAddExtended();
    // The PID is appended without a look at what is there, so the first consumer id now holds
    // "DDR2" twice.
    EXPECT_EQ(Pids(0), (std::vector<std::string>{"GPP1", "DDR2", "DDR2"}));
    EXPECT_EQ(Pids(1), (std::vector<std::string>{"GPP1", "DDR2"}));

    // The GPP package renamed A to B: every A becomes B, nothing else.
    p.Edit().extendedSelection = ExtendedRow("GPP");
    children.ExpectInitializationPackage([](const CTimDescriptor&, CErdBase& package) {
        // The package is renamed in place, and the presenter carries the new PID into the consumer
        // ids after the OK.
        SetInitPackagePid(package, "GPP7");
        return DialogResult::Ok;
    });
    p.OnEditExtended();
    EXPECT_EQ(Pids(0), (std::vector<std::string>{"GPP7", "DDR2", "DDR2"}));
    EXPECT_EQ(Pids(1), (std::vector<std::string>{"GPP7", "DDR2"}));

    // Deleted: the first P of each consumer id goes with it.
    p.Edit().extendedSelection = ExtendedRow("DDR_Initialization");
    p.OnDeleteExtended();
    // One "DDR2" of the two remains here, while the second consumer id had just one and loses it.
    EXPECT_EQ(Pids(0), (std::vector<std::string>{"GPP7", "DDR2"}));
    EXPECT_EQ(Pids(1), (std::vector<std::string>{"GPP7"}));
    EXPECT_EQ(Erd().Packages.size(), 1u);
}

TEST_F(ReservedDataPresenterTest, EachEntryGetsItsDialogAndACancelPutsItBack)
{
    Erd().ConsumerIds.push_back(Consumer("TBRI", {"DDR1"}));
    Erd().Packages.push_back(std::make_unique<CUsbVendorReq>());
    auto& p = Open();
    // Nothing is selected yet, so the edit ends with this message and no dialog opens.
    prompter.ExpectShow(kSelectPackageToEdit, BoxIcon::None);
    p.OnEditExtended();

    // The consumer id is edited in place; its Cancel puts it back.
    p.Edit().extendedSelection = ExtendedRow("Consumer_ID");
    children.ExpectConsumerPackage([](const CTimDescriptor&, CConsumerID& consumer) {
        consumer.GetPIDList().clear();
        return DialogResult::Cancel;
    });
    p.OnEditExtended();
    EXPECT_EQ(Pids(0), (std::vector<std::string>{"DDR1"}));
    // A cancelled edit must not mark the descriptor either, or the user would be told of changes
    // that were not made.
    EXPECT_FALSE(tim.IsChanged());
    children.ExpectConsumerPackage([](const CTimDescriptor&, CConsumerID& consumer) {
        consumer.GetPIDList().push_back("GPP1");
        return DialogResult::Ok;
    });
    p.OnEditExtended();
    EXPECT_EQ(Pids(0), (std::vector<std::string>{"DDR1", "GPP1"}));
    EXPECT_TRUE(tim.IsChanged());

    // Any other package: the general dialog, locked, on the package itself.
    tim.SetChanged(false);
    // The section name is the first column of the package's row as well as the entry name handed
    // to the dialog, so it serves for both checks.
    const std::string section = Erd().Packages[0]->GetSectionName();
    p.Edit().extendedSelection = ExtendedRow(section);
    children.ExpectExtReservedDataPackage([section](const CTimDescriptor&, const std::string& name,
                                                    CExtendedReservedData&, bool locked, const std::string&,
                                                    ErdSlot& slot, CErdBase*) {
        EXPECT_EQ(name, section);
        EXPECT_TRUE(locked);
        // An existing package arrives in slot.edited and created stays null, the reverse of what
        // an add leaves in the slot.
        EXPECT_EQ(slot.created, nullptr);
        EXPECT_NE(slot.edited, nullptr);
        slot.edited->SetFieldValue(0, "0x40");
        return DialogResult::Cancel;
    });
    p.OnEditExtended();
    // The dialog wrote into the package itself, so Cancel has to bring the former value back and
    // not merely skip a copy.
    EXPECT_NE(Erd().Packages[0]->GetFieldValues()[0], "0x40");
    EXPECT_FALSE(tim.IsChanged());
}

TEST_F(ReservedDataPresenterTest, TheTddrRowEditsAndDeletesTheTddrList)
{
    Erd().DdrCustomList = {{0, 1}};
    Erd().OrmondxDdrCustomList = {{0, 2}};
    Erd().OrmondxDdrCustomNames = {"TDDR_REG"};
    auto& p = Open();
    // Both custom lists show the label "DDR_Custom". The second such row is the TDDR list, hence
    // the 1.
    p.Edit().extendedSelection = ExtendedRow("DDR_Custom", 1);
    children.ExpectExtReservedDataPackage([](const CTimDescriptor&, const std::string& name,
                                             CExtendedReservedData& working, bool, const std::string&, ErdSlot& slot,
                                             CErdBase*) {
        EXPECT_EQ(name, kTddrEntryName);
        // A record list has no package object, so the slot is empty and the dialog works on the
        // extended data it is given.
        EXPECT_EQ(slot.Get(), nullptr);
        working.OrmondxDdrCustomList.push_back({0, 3});
        return DialogResult::Ok;
    });
    p.OnEditExtended();
    EXPECT_EQ(Erd().OrmondxDdrCustomList.size(), 2u);
    EXPECT_EQ(Erd().DdrCustomList.size(), 1u);
    p.Edit().extendedSelection = ExtendedRow("DDR_Custom", 1);
    p.OnDeleteExtended();
    // Deleting the row empties the whole TDDR list, both records, and leaves the DDR list with the
    // same label alone.
    EXPECT_TRUE(Erd().OrmondxDdrCustomList.empty());
    EXPECT_EQ(Erd().DdrCustomList.size(), 1u);
}

TEST_F(ReservedDataPresenterTest, TheRoadOfOneEdit)
{
    auto& p = Open();
    // The answer to the outer dialog runs the real package presenter, so the edit passes through
    // the same slot and working data as in use. Its own field dialog is answered one level further
    // in.
    children.ExpectExtReservedDataPackage([this](const CTimDescriptor& d, const std::string& name,
                                                 CExtendedReservedData& working, bool locked,
                                                 const std::string& processor, ErdSlot& slot, CErdBase* parent) {
        ExtPackagePresenter package(Services(), d, name, working, locked, processor, slot, parent);
        package.Init();
        const auto& entries = package.View().entries;
        const auto timing = std::find(entries.begin(), entries.end(), "DDR_Timing (DDRT)");
        EXPECT_NE(timing, entries.end());
        package.OnEntryChosen(static_cast<int>(timing - entries.begin()));
        // Has to be set before OnInsertField, which opens the field dialog at once.
        children.ExpectPackageField([](bool insert, const std::string& field, int& row,
                                       const std::vector<std::string>* names, std::vector<CoreRecord>& records) {
            PackageFieldPresenter dialog(insert, field, row, names, records);
            dialog.Init();
            // Choosing field 1 decides the record's FieldIndex. The value is put into the state
            // first and then announced with OnValueTyped, as a user's typing would be.
            dialog.OnFieldChosen(1);
            dialog.Edit().value = "0x1234";
            dialog.OnValueTyped();
            return dialog.OnOk() == OkAnswer::Accept ? DialogResult::Ok : DialogResult::Cancel;
        });
        package.OnInsertField();
        // The record is in the working data before the package dialog is accepted.
        EXPECT_EQ(working.DdrTimingList.size(), 1u);
        EXPECT_EQ(package.OnOk(), OkAnswer::Accept);
        // Timing records are not a package, so the slot stays empty even after OK, and the records
        // travel back through the working data.
        EXPECT_EQ(slot.Get(), nullptr);
        return DialogResult::Ok;
    });
    p.OnAddExtended();
    ASSERT_EQ(Erd().DdrTimingList.size(), 1u);
    EXPECT_EQ(Erd().DdrTimingList[0].FieldIndex, 1u);
    EXPECT_EQ(Erd().DdrTimingList[0].Value, 0x1234u);
    EXPECT_TRUE(tim.IsChanged());
    ASSERT_EQ(p.View().extendedRows.size(), 1u);
    // The row takes the name at index 1 of the SDRAM names and pads the value to eight hex digits.
    EXPECT_EQ(p.View().extendedRows[0],
              (Row{"DDR_Timing", "1", Erd().SdramSpecNames[1] + ":0x00001234;"}));
    EXPECT_EQ(p.View().extendedTotal, "32");  // 8 + 8, and the 16 of the area
}

}  // namespace
