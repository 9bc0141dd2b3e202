// The classic reserved-data package editor and the customised-information
// package dialogs: the 49 kinds with their ids and default rows, row names
// given on OK, the DDR and flash map checks, the change of kind, and the
// NERA package's word layout read back by the dialog that wrote it.
#include "burnhold/editors/core/nera_presenters.h"
#include "burnhold/editors/core/reserved_package_presenter.h"

#include "burnhold/editors/support/editor_fixture.h"

namespace {

using bhctl::BoxAnswer;
using bhctl::BoxIcon;
using bhtest::EditorFixture;
using Pair = CReservedPackageData::FieldPair;

// Text of the extra last row in the value column, present for kinds that let the user add rows.
// That row is not stored with the package.
constexpr const char* kAddItem = "<add item>";

class ReservedPackagePresentersTest : public EditorFixture {
protected:
    // The package editor on `package`, for a processor.
    ReservedPackagePresenter& Editor(const std::string& processor = "VESTAM")
    {
        // The fixture's package outlives the editor, so a second call opens what the first one
        // stored. Tests that want a new package must reset it before calling. References to the
        // former editor end here.
        editor = std::make_unique<ReservedPackagePresenter>(Services(), processor, package);
        editor->Init();
        return *editor;
    }
    // Column 0 holds the values, 1 the names and 2 the comments. The add row is included where
    // there is one.
    std::vector<std::string> Column(int column) const
    {
        std::vector<std::string> texts;
        const auto& list = editor->View().list;
        for (int r = 0; r < list.RowCount(); ++r)
            texts.push_back(list.Text(r, column));
        return texts;
    }
    // The NERA dialog answers OK after its rows were set to these.
    void AnswerNera(std::vector<NeraPackagePresenter::Row> rows)
    {
        // The rows are captured by copy, since the dialog opens later. StoreRows writes the same
        // word layout as the real dialog, so the editor gets a genuine package back.
        children.ExpectNeraPackage([rows](CReservedPackageData& p) {
            NeraPackagePresenter::StoreRows(rows, p);
            return DialogResult::Ok;
        });
    }

    // Declared before the editor that works on it, so that it is destroyed after it.
    CReservedPackageData package;
    std::unique_ptr<ReservedPackagePresenter> editor;
};

// ---- The kinds -------------------------------------------------------------------------

TEST_F(ReservedPackagePresentersTest, EveryKindGivesItsIdAndDefaultRows)
{
    // Entry, id, default row count, whether the user may add rows.
    const struct {
        int entry;
        const char* id;
        size_t rows;
        bool open;
    } kinds[] = {
        {1, "0x42494E44", 1, false},  {2, "0x44447248", 4, false},  {3, "0x45534353", 1, false},
        {4, "0x4750494F", 3, true},   {5, "0x43555354", 1, false},  {6, "0x52736D32", 3, false},
        {7, "0x54425258", 4, true},   {8, "0x55415254", 2, false},  {9, "0x00555342", 2, false},
        {10, "0x434F5245", 2, false}, {11, "0x55534201", 0, true},  {12, "0x55534208", 0, true},
        {13, "0x55534200", 0, true},  {14, "0x55534209", 0, true},  {15, "0x55534202", 0, true},
        {16, "0x55534207", 0, true},  {17, "0x55534203", 0, true},  {18, "0x55534204", 0, true},
        {19, "0x55534205", 0, true},  {20, "0x55534206", 0, true},  {21, "0x56524551", 6, true},
        {22, "0x4E4F4D43", 0, true},  {23, "0x434C4B45", 2, true},  {24, "0x434D4343", 2, true},
        {25, "0x44445247", 2, true},  {26, "0x44445254", 2, true},  {27, "0x44445243", 2, true},
        {28, "0x46524551", 2, true},  {29, "0x4F504456", 2, true},  {30, "0x4D4F4445", 2, true},
        {31, "0x545A4944", 2, true},  {32, "0x545A4F4E", 2, true},  {33, "0x564F4C54", 2, true},
        {34, "0x46554E43", 0, true},  {35, "0x50524F49", 0, true},  {36, "0x45537632", 5, true},
        {37, "0x4E4F4643", 1, false}, {38, "0x4E4F4B44", 1, false}, {39, "0x54524655", 3, false},
        {40, "0x44545950", 1, false}, {41, "0x4C545753", 1, false}, {42, "0x4F544149", 3, false},
        {43, "0x44444253", 1, false}, {44, "0x44464D50", 3, true},  {46, "0x42424D54", 1, true},
        {47, "0x46475049", 6, true},  {48, "0x43524353", 0, true},
    };
    // Entries 0 to 48. The table leaves out entry 0, the empty one, and 45, the NERA kind, which
    // opens a dialog of its own and has its own test.
    ASSERT_EQ(ReservedPackagePresenter::Kinds().size(), 49u);
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.entry);
        package = CReservedPackageData();
        auto& p = Editor();
        p.OnKindChosen(k.entry);
        EXPECT_EQ(p.View().tag, k.id);
        EXPECT_FALSE(p.View().tagEnabled);
        EXPECT_EQ(p.View().insertEnabled, k.open);
        const auto values = Column(0);
        // An open kind shows one row more than it stores. Entry 4 has three words and four rows.
        ASSERT_EQ(values.size(), k.rows + (k.open ? 1 : 0));
        if (k.open) {
            EXPECT_EQ(values.back(), kAddItem);
        }
        EXPECT_EQ(p.OnOk(), OkAnswer::Accept);
        EXPECT_EQ(package.GetPackageId(), k.id);
        // The add row must not reach the package, so the count is that of the default rows alone.
        EXPECT_EQ(package.GetDataList().size(), k.rows);
        EXPECT_TRUE(package.IsChanged());
        // CUST is the one kind whose tag box opens after a store.
        EXPECT_EQ(p.View().tagEnabled, k.entry == 5);
    }
}

TEST_F(ReservedPackagePresentersTest, DefaultRowsCarryTheirValuesNamesAndComments)
{
    // Entry 44 appears twice because its default names and comments depend on the processor: the
    // third row is a NAND id for one and an eMMC size for the other.
    const struct {
        int entry;
        std::string processor;
        std::vector<std::string> values, names, comments;
    } cases[] = {
        {4, "VESTAM", {"0x00000001", "0x00000000", "0x00000000", kAddItem},
         {"Number of GPIO Address & Value Pairs below", "Address", "Value", "Item1"}, {"", "", "", ""}},
        {8, "VESTAM", {"0x00004646", "0x00000000"}, {"Port(FFIDENTIFIER)", "Enabled"}, {"", ""}},
        {9, "VESTAM", {"0x00434932", "0x00000000"}, {"Port(CI2IDENTIFIER)", "Enabled"}, {"", ""}},
        {44, "VESTAP", {"0x00000001", "0x0000", "0x0000", kAddItem},
         {"DDR_Flash_Map_Number", "Vendor_DDR_PID#1", "Nand_Id#1", "Item1"}, {"", "", "", ""}},
        {44, "VESTAM", {"0x00000001", "0x0000", "0x00000000", kAddItem},
         {"DDR_Flash_Map_Number", "Vendor_DDR_PID#1", "eMMC_Size#1", "Item1"}, {"", "", "Uint is GB", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        package = CReservedPackageData();
        Editor(c.processor).OnKindChosen(c.entry);
        EXPECT_EQ(Column(0), c.values);
        // The add row already carries the name "Item1", which a row made from it keeps.
        EXPECT_EQ(Column(1), c.names);
        EXPECT_EQ(Column(2), c.comments);
    }
}

TEST_F(ReservedPackagePresentersTest, ANewPackageNeedsAKind)
{
    auto& p = Editor();
    // Index 0 is the empty entry. On a new package it means that no kind was chosen, and OK is
    // refused.
    EXPECT_EQ(p.View().kindIndex, 0);
    EXPECT_EQ(p.View().list.RowCount(), 0);
    prompter.ExpectShow(kNoPackageKind, BoxIcon::Warning);
    EXPECT_EQ(p.OnOk(), OkAnswer::Stay);
}

TEST_F(ReservedPackagePresentersTest, ChangingTheKindAsksAndNoKeepsEverything)
{
    auto& p = Editor();
    p.OnKindChosen(4);  // the first choice asks nothing
    p.Edit().list.SetText(1, 0, "0xD4019000");
    prompter.ExpectAsk(kChangePackageKind, BoxAnswer::No, BoxIcon::Warning);
    p.OnKindChosen(8);
    EXPECT_EQ(p.View().kindIndex, 4);
    EXPECT_EQ(Column(0)[1], "0xD4019000");
    // The id was written into the package when the kind was chosen, before any OK. After a No it
    // must still be that of the old kind.
    EXPECT_EQ(package.GetPackageId(), "0x4750494F");

    // Yes to the empty entry: no rows, no add row, and a package named
    // after its empty id that OK accepts without words.
    prompter.ExpectAsk(kChangePackageKind, BoxAnswer::Yes, BoxIcon::Warning);
    p.OnKindChosen(0);
    EXPECT_EQ(p.View().list.RowCount(), 0);
    // With an empty id the package is named "0x0".
    EXPECT_EQ(package.GetPackageName(), "0x0");
    EXPECT_EQ(p.OnOk(), OkAnswer::Accept);
    EXPECT_TRUE(package.GetDataList().empty());
}

// ---- Rows ------------------------------------------------------------------------------

TEST_F(ReservedPackagePresentersTest, TransferTableRowsAreNamedOnOk)
{
    auto& p = Editor();
    p.OnKindChosen(7);
    p.OnInsert();
    p.Edit().list.SetSelectionMark(-1);
    p.OnInsert();
    // A row made from the add row keeps its name.
    p.Edit().list.Click(p.View().list.RowCount() - 1, 0);
    EXPECT_EQ(p.OnOk(), OkAnswer::Accept);
    // Names are given by position: rows 2 and 3 become pair #1, rows 4 and 5 pair #2. The stored
    // values are not touched by the naming.
    EXPECT_EQ(package.GetFieldPairList(),
              (std::vector<Pair>{{"XFER_TABLE_LOCATION", "0x00000000"},
                                 {"Number_of_Data_Pairs", "0x00000001"},
                                 {"Data_ID#1", "0x00000001"},
                                 {"Location#1", "0x00000000"},
                                 {"Data_ID#2", "0x00000000"},
                                 {"Location#2", "0x00000000"},
                                 {"Item1", "0x00000000"}}));
    // Four default rows, two inserted and one made from the add row.
    EXPECT_EQ(package.GetDataList().size(), 7u);
}

TEST_F(ReservedPackagePresentersTest, FlashMapCountAndVendorChecks)
{
    // Two rows more make a second map entry; its count word must say 2.
    auto& p = Editor("VESTAP");
    p.OnKindChosen(44);
    EXPECT_EQ(p.OnOk(), OkAnswer::Accept);  // (3 - 1) / 2 = 1
    p.Edit().list.SetSelectionMark(-1);
    p.OnInsert();
    p.Edit().list.SetSelectionMark(-1);
    p.OnInsert();
    prompter.ExpectShow(kDdrFlashMapError, BoxIcon::Warning);
    // Five rows give (5 - 1) / 2 = 2 map entries, but the count word still says 1.
    EXPECT_EQ(p.OnOk(), OkAnswer::Stay);
    // The rows and their new names are in the package although OK was refused, so the store comes
    // before the check.
    EXPECT_EQ(package.GetFieldNameList(), (std::vector<std::string>{"DDR_Flash_Map_Number", "Vendor_DDR_PID#1",
                                                                     "Nand_Id#1", "Vendor_DDR_PID#2", "Nand_Id#2"}));
    // The count now agrees with the rows, which lets the check go on to the vendors in rows 1 and
    // 3.
    p.Edit().list.SetText(0, 0, "0x00000002");
    p.Edit().list.SetText(3, 0, "0x0000");  // the first vendor's text again
    // OK stores the rows of a list marked as modified, so the mark is set by hand after the texts
    // were written from outside.
    p.Edit().list.SetModified(true);
    prompter.ExpectShow(kSameVendorDdr, BoxIcon::Warning);
    EXPECT_EQ(p.OnOk(), OkAnswer::Stay);

    // Compared as texts; other processors do not compare them at all.
    p.Edit().list.SetText(1, 0, "0x1");
    // "0x1" and "0x0001" are the same number but different texts, so they do not count as the same
    // vendor.
    p.Edit().list.SetText(3, 0, "0x0001");
    p.Edit().list.SetModified(true);
    EXPECT_EQ(p.OnOk(), OkAnswer::Accept);

    package = CReservedPackageData();
    auto& other = Editor("VESTAM");
    other.OnKindChosen(44);
    other.Edit().list.SetSelectionMark(-1);
    other.OnInsert();
    other.Edit().list.SetSelectionMark(-1);
    other.OnInsert();
    // The count is read as a number, so a plain "2" does as well as "0x00000002". Both vendors
    // still have their default text "0x0000", which this processor accepts.
    other.Edit().list.SetText(0, 0, "2");
    EXPECT_EQ(other.OnOk(), OkAnswer::Accept);
    EXPECT_EQ(package.GetFieldNameList()[4], "eMMC_Size#2");
}

TEST_F(ReservedPackagePresentersTest, AnOpenedPackageKeepsItsWordsUntilItsRowsChange)
{
    package.SetPackageId("0x4750494F");  // GPIOID
    package.AddFieldPair("Count", "0x00000001");
    package.AddData("0x00000001", "Count");
    package.AddFieldPair("Address", "0xD4019000");
    package.AddData("0xD4019000", "Address");
    package.SetFieldComment("Address", "pad");
    package.SetChanged(false);
    // A copy made before the editor opens, to show that opening and accepting leave the words
    // alone.
    const CReservedPackageData before(package);

    auto& p = Editor();
    EXPECT_EQ(p.View().kindIndex, 4);
    EXPECT_EQ(p.View().tag, "0x4750494F");
    // The comment was stored under the field name and shows in that field's row. The last empty
    // text belongs to the add row.
    EXPECT_EQ(Column(2), (std::vector<std::string>{"", "pad", ""}));
    EXPECT_FALSE(p.View().list.Modified());
    // The list is unmodified, so OK stores nothing and the package does not become marked as
    // changed.
    EXPECT_EQ(p.OnOk(), OkAnswer::Accept);
    EXPECT_EQ(package.GetFieldPairList(), before.GetFieldPairList());
    EXPECT_FALSE(package.IsChanged());

    // Moving a row up stores the new order with its comment.
    p.Edit().list.SetSelectionMark(1);
    p.OnMoveUp();
    // The mark moves with the row. The next move therefore starts from the first row and does
    // nothing.
    EXPECT_EQ(p.View().list.SelectionMark(), 0);
    p.OnMoveUp();  // already first
    EXPECT_EQ(p.OnOk(), OkAnswer::Accept);
    EXPECT_EQ(package.GetDataList(), (std::vector<std::string>{"0xD4019000", "0x00000001"}));
    std::string comment;
    // Comments are found by field name, so "pad" stays with "Address" although the field now comes
    // first.
    EXPECT_TRUE(package.GetFieldComment("Address", comment));
    EXPECT_EQ(comment, "pad");
    // Move Down never passes the add row.
    p.Edit().list.SetSelectionMark(1);
    p.OnMoveDown();
    EXPECT_EQ(p.View().list.SelectionMark(), 1);
}

TEST_F(ReservedPackagePresentersTest, DeletingTheAddRowStopsInsertAndDelete)
{
    auto& p = Editor();
    p.OnKindChosen(23);
    // Entry 23 has two default rows, so index 2 is the add row.
    p.Edit().list.SetSelectionMark(2);  // the add row
    p.OnDelete();
    EXPECT_EQ(Column(0), (std::vector<std::string>{"0x00000000", "0x00000000"}));
    p.Edit().list.SetSelectionMark(0);
    p.OnInsert();
    p.OnDelete();
    // With the add row gone, neither the insert nor the delete took effect, even with a real row
    // marked.
    EXPECT_EQ(p.View().list.RowCount(), 2);
    EXPECT_EQ(p.OnOk(), OkAnswer::Accept);
    EXPECT_FALSE(p.View().insertEnabled);
    EXPECT_FALSE(p.View().moveUpEnabled);
}

TEST_F(ReservedPackagePresentersTest, ALongNameGetsAnEntryOfItsOwn)
{
    package.SetPackageId("0x42494E44");
    package.AddData("0x00000001", "Autobind");
    package.AddFieldPair("Autobind", "0x00000001");
    auto& p = Editor();
    // The package's name matches none of the 49 entries, so it is appended as the 50th and
    // selected at index 49. The tag box still shows the package's id.
    ASSERT_EQ(p.View().kindEntries.size(), 50u);
    EXPECT_EQ(p.View().kindEntries.back(), "AUTOBIND");
    EXPECT_EQ(p.View().kindIndex, 49);
    EXPECT_EQ(p.View().tag, "0x42494E44");
    prompter.ExpectAsk(kChangePackageKind, BoxAnswer::Yes, BoxIcon::Warning);
    p.OnKindChosen(1);
    // Choosing the listed kind, after the question, gives its default row in place of the opened
    // one.
    EXPECT_EQ(Column(1), (std::vector<std::string>{"Autobind"}));
}

// ---- The customised-information package ------------------------------------------------

TEST_F(ReservedPackagePresentersTest, NeraWordLayout)
{
    // head holds the pairs expected at the start and words the length of the whole data list. What
    // lies between is filler.
    const struct {
        std::vector<NeraPackagePresenter::Row> rows;
        std::vector<Pair> head;
        size_t words;
    } cases[] = {
        {{}, {{"Number_cfg_ID_Value_Pairs_below", "0x00000020"}, {"0x00000000", "0x00000000"}}, 65},
        {{{"1", "CFGB", "0x1", "id", "value"}},
         {{"Number_cfg_ID_Value_Pairs_below", "0x00000020"}, {"CFGB", "0x43464742"}, {"CFGB_Value", "0x1"},
          {"0x00000000", "0x00000000"}},
         65},
        {{{"1", "AB", "0x00000007", "", ""}},
         {{"Number_cfg_ID_Value_Pairs_below", "0x00000020"}, {"AB", "0x00004142"}, {"AB_Value", "0x00000007"}},
         65},
    };
    for (const auto& c : cases) {
        CReservedPackageData p;
        // The size does not depend on the rows: one count word and 32 pairs make 1 + 2 x 32 = 65
        // words. The count word reads 0x20 = 32 even when no row is given. A name becomes the
        // bytes of its characters, so "AB" is 0x41 and 0x42, with zeros in front.
        p.SetPackageId("0x4E455241");
        NeraPackagePresenter::StoreRows(c.rows, p);
        ASSERT_GE(p.GetFieldPairList().size(), c.head.size());
        EXPECT_EQ(std::vector<Pair>(p.GetFieldPairList().begin(),
                                    p.GetFieldPairList().begin() + static_cast<std::ptrdiff_t>(c.head.size())),
                  c.head);
        EXPECT_EQ(p.GetDataList().size(), c.words);
        // None of the cases fills the 32 pairs, so the last one must be a zero pair, whose name is
        // the zero text as well.
        EXPECT_EQ(p.GetFieldPairList().back(), (Pair{"0x00000000", "0x00000000"}));
        for (const auto& row : c.rows) {
            std::string comment;
            // GetFieldComment tells whether a comment exists. An empty comment text is not stored,
            // and the comment of a value is kept under the name with "_Value" added.
            EXPECT_EQ(p.GetFieldComment(row[1], comment), !row[3].empty());
            EXPECT_EQ(p.GetFieldComment(row[1] + "_Value", comment), !row[4].empty());
        }
    }
}

TEST_F(ReservedPackagePresentersTest, NeraDialogReadsWhatItWroteAndStopsAt32Rows)
{
    CReservedPackageData stored;
    stored.SetPackageId("0x4E455241");
    NeraPackagePresenter::StoreRows({{"1", "CFGB", "0x1", "board", "rev"}, {"2", "AB", "0x2", "", ""}}, stored);
    NeraPackagePresenter nera(Services(), stored);
    nera.Init();
    // Reading stops at the filler: two rows come back, not 32. Index texts are not stored and are
    // counted anew from 1.
    EXPECT_EQ(nera.View().rows, (std::vector<NeraPackagePresenter::Row>{{"1", "CFGB", "0x1", "board", "rev"},
                                                                      {"2", "AB", "0x2", "", ""}}));
    // Index texts stay as they were after a delete.
    children.ExpectNeraField([](NeraFieldTexts& t) {
        t = {"CFGC", "0x3", "", ""};
        return DialogResult::Ok;
    });
    nera.OnInsert();
    nera.Edit().selectedRow = 1;
    nera.OnDelete();
    children.ExpectNeraField([](NeraFieldTexts& t) {
        // An insert starts with blank texts, not with those of the row before.
        EXPECT_EQ(t.idName, "");
        t = {"CFGD", "0x4", "", ""};
        return DialogResult::Ok;
    });
    nera.OnInsert();
    std::vector<std::string> index;
    for (const auto& row : nera.View().rows)
        index.push_back(row[0]);
    // A new row's index is the row count plus one. After "2" was deleted two rows were left, so
    // the new one is "3" again beside the old "3".
    EXPECT_EQ(index, (std::vector<std::string>{"1", "3", "3"}));

    // Edit takes the first selected row; Cancel changes nothing.
    nera.Edit().selectedRow = 0;
    children.ExpectNeraField([](NeraFieldTexts& t) {
        EXPECT_EQ(t.idComment, "board");
        t.value = "0x9";
        return DialogResult::Cancel;
    });
    nera.OnEdit();
    // The dialog had already changed its texts, so on Cancel they must not be copied into the row.
    EXPECT_EQ(nera.View().rows[0][2], "0x1");

    // Three rows are there, so 29 more fill the list. They share the name "X", which is accepted.
    while (nera.View().rows.size() < kNeraPairs) {
        children.ExpectNeraField([](NeraFieldTexts& t) {
            t = {"X", "0x0", "", ""};
            return DialogResult::Ok;
        });
        nera.OnInsert();
    }
    prompter.ExpectShow(kNeraFull, BoxIcon::Warning);
    // The full list is noticed before the field dialog opens, so only the message is expected.
    nera.OnInsert();
    EXPECT_EQ(nera.OnOk(), OkAnswer::Accept);
    // A full list gives the same 65 words as a short one, since rows replace filler.
    EXPECT_EQ(nera.Package().GetDataList().size(), 65u);
    EXPECT_EQ(nera.Package().GetDataList()[0], "0x00000020");
}

TEST_F(ReservedPackagePresentersTest, NeraFieldRefusesALongName)
{
    NeraFieldTexts texts{"OLD", "0x1", "", ""};
    NeraFieldPresenter field(Services(), texts);
    field.Init();
    // A name is packed one byte per character into a 32-bit word, so four characters fit and this
    // fifth one does not.
    field.Edit().idName = "CFGBX";
    prompter.ExpectShow(kNeraNameTooLong, BoxIcon::Warning);
    EXPECT_EQ(field.OnOk(), OkAnswer::Stay);
    // The refused name stays in the dialog's state; the caller's texts are written only when OK is
    // accepted.
    EXPECT_EQ(texts.idName, "OLD");
    field.Edit().idName = "CFGB";
    EXPECT_EQ(field.OnOk(), OkAnswer::Accept);
    EXPECT_EQ(texts.idName, "CFGB");
}

TEST_F(ReservedPackagePresentersTest, TheNeraKindIsEditedInItsOwnDialog)
{
    // Chosen: the dialog's rows fill the list, which takes no typing.
    auto& p = Editor();
    // Has to be set before the kind is chosen, because choosing entry 45 opens the dialog at once.
    AnswerNera({{"1", "CFGB", "0x1", "", ""}});
    p.OnKindChosen(45);
    // The count word and 64 pair words, with no add row.
    EXPECT_EQ(p.View().list.RowCount(), 65);
    EXPECT_EQ(Column(1)[1], "CFGB");
    EXPECT_EQ(p.View().list.ColumnEditKind(0), bhctl::EditListModel::kNotEditable);
    EXPECT_EQ(p.OnOk(), OkAnswer::Accept);
    // Word 0 is the count, so the first name is at index 1: the characters C, F, G, B are 43, 46,
    // 47 and 42.
    EXPECT_EQ(package.GetDataList()[1], "0x43464742");

    // Opened: the dialog comes at once; its Cancel leaves the package.
    const CReservedPackageData stored(package);
    // Set before Editor is called, since Init opens the NERA dialog for a package of this kind.
    children.ExpectNeraPackage([](CReservedPackageData&) { return DialogResult::Cancel; });
    auto& again = Editor();
    EXPECT_EQ(again.View().kindIndex, 45);
    EXPECT_EQ(again.View().list.ColumnEditKind(2), bhctl::EditListModel::kNotEditable);
    EXPECT_EQ(again.OnOk(), OkAnswer::Accept);
    // The second editor took its rows from the package, and neither the Cancel nor the OK altered
    // them.
    EXPECT_EQ(package.GetFieldPairList(), stored.GetFieldPairList());

    // Cancelled while changing kind: the rows of the kind before are not
    // stored as the NERA package's words.
    package = CReservedPackageData();
    auto& changed = Editor();
    // Fills the list with the three default rows of entry 4, which must not survive the change of
    // kind.
    changed.OnKindChosen(4);
    prompter.ExpectAsk(kChangePackageKind, BoxAnswer::Yes, BoxIcon::Warning);
    children.ExpectNeraPackage([](CReservedPackageData&) { return DialogResult::Cancel; });
    changed.OnKindChosen(45);
    EXPECT_EQ(changed.OnOk(), OkAnswer::Accept);
    EXPECT_EQ(package.GetPackageName(), kNeraPackageName);
    // The kind has changed although its dialog was cancelled: the package has the NERA name but no
    // words.
    EXPECT_TRUE(package.GetDataList().empty());
}

}  // namespace
