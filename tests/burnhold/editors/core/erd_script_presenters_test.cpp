// The field dialog, the instruction and operation dialogs and the
// initialisation-package dialogs of the extended reserved data: where a
// record is inserted, the op-code and operation tables, what each Cancel
// keeps, and the package ids.
#include "burnhold/editors/core/erd_common.h"
#include "burnhold/editors/core/erd_field_presenter.h"
#include "burnhold/editors/core/erd_init_presenters.h"
#include "burnhold/editors/core/erd_instruction_presenters.h"
#include "burnhold/editors/core/erd_operation_presenters.h"

#include "burnhold/editors/support/editor_fixture.h"

#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/erd/gpp_initialization.h"
#include "imagetools/erd/trustzone.h"
#include "imagetools/tim/tim_descriptor.h"

namespace {

using bhctl::BoxIcon;
using bhtest::EditorFixture;

// Turns {register index, value} pairs into records in the order given; the tests depend on that
// order because they check where a record lands.
std::vector<CoreRecord> Records(std::initializer_list<std::pair<uint32_t, uint32_t>> pairs)
{
    std::vector<CoreRecord> records;
    for (const auto& [index, value] : pairs)
        records.push_back({index, value});
    return records;
}

// The reverse of Records: plain pairs have a ready equality, so a whole record list can be
// compared in one EXPECT_EQ, order and duplicates included.
std::vector<std::pair<uint32_t, uint32_t>> Pairs(const std::vector<CoreRecord>& records)
{
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (const CoreRecord& r : records)
        pairs.emplace_back(r.FieldIndex, r.Value);
    return pairs;
}

// ---- Field dialog ----------------------------------------------------------------------

TEST(PackageFieldPresenterTest, InsertPlacesTheRecordAfterTheRow)
{
    // For these entries the position of a name is the register index that gets stored, so choosing
    // item 4 ("E") writes a record with FieldIndex 4.
    const std::vector<std::string> names = {"A", "B", "C", "D", "E"};
    // Worked cases. In "row 2 of 5" the record {4, 12} lands at position 3, directly behind row 2,
    // and the existing {4, 4} stays, so a repeated register index is allowed. A row of -1 is
    // corrected to 0, which puts the new record second in a filled list; row 7 of 2 is corrected
    // to 1, the last row. OpDiv replaces {3, 9} instead of adding to it. The value text may be
    // decimal, hex with either x, or octal, so "010" gives 8, and "zz" gives 0.
    const struct {
        const char* what;
        std::string entry;
        int row;
        std::vector<CoreRecord> records;
        int chosenItem;
        std::string value;
        std::vector<std::pair<uint32_t, uint32_t>> expected;
        int correctedRow;
    } cases[] = {
        {"empty list", "Clock_Enable", -1, {}, 1, "0x5", {{1, 5}}, 0},
        {"row 2 of 5", "Clock_Enable", 2, Records({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}), 4, "12",
         {{0, 0}, {1, 1}, {2, 2}, {4, 12}, {3, 3}, {4, 4}}, 2},
        {"no row in 3", "Clock_Enable", -1, Records({{0, 0}, {1, 1}, {2, 2}}), 0, "0x1F",
         {{0, 0}, {0, 31}, {1, 1}, {2, 2}}, 0},
        {"row past the end", "Clock_Enable", 7, Records({{0, 0}, {1, 1}}), 2, "0X10", {{0, 0}, {1, 1}, {2, 16}}, 1},
        {"OpDiv keeps one record", "OpDiv", 0, Records({{3, 9}}), 1, "010", {{1, 8}}, 0},
        {"typed text that is no number", "Clock_Enable", -1, {}, 0, "zz", {{0, 0}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The presenter works on the caller's row and record list, so each case runs on local
        // copies and the const table stays as written.
        int row = c.row;
        auto records = c.records;
        PackageFieldPresenter p(true, c.entry, row, &names, records);
        p.Init();
        // The corrected row comes back through the caller's variable, before any field is chosen.
        EXPECT_EQ(row, c.correctedRow);
        EXPECT_EQ(p.View().fieldItems, names);
        EXPECT_FALSE(p.View().modified);
        // Choosing a field in insert mode resets the value to zero and sets the modified flag, so
        // the value has to be typed after this call or it would be lost.
        p.OnFieldChosen(c.chosenItem);
        EXPECT_EQ(p.View().value, "0x00000000");
        EXPECT_TRUE(p.View().modified);
        p.Edit().value = c.value;
        EXPECT_EQ(p.OnOk(), OkAnswer::Accept);
        EXPECT_EQ(Pairs(records), c.expected);
    }
}

// Covers the two entries whose field list is not simply the list of names passed in.
TEST(PackageFieldPresenterTest, DataWordsAndTheConsumerIdField)
{
    // "DATA" with four names offers DATA[4] and inserts register index 4.
    const std::vector<std::string> words = {"DATA[0]", "DATA[1]", "DATA[2]", "DATA[3]"};
    auto records = Records({{0, 1}, {1, 2}, {2, 3}, {3, 4}});
    // Row 3 is the last of the four words, so the new record is appended at the end.
    int row = 3;
    PackageFieldPresenter data(true, "DATA", row, &words, records);
    data.Init();
    EXPECT_EQ(data.View().fieldItems, std::vector<std::string>{"DATA[4]"});
    data.Edit().value = "0x44";
    // OnFieldChosen is not called here: Init already leaves the single offered item chosen, and OK
    // uses it.
    data.OnOk();
    EXPECT_EQ(Pairs(records), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0x44}}));

    // OpMode's consumer-id field is never offered, nor editable.
    const std::vector<std::string> modes = {"MODE_CONSUMER_ID", "MODE_ID", "MODE_VALUE"};
    // Row 0 holds register 0, the consumer id; the record with index 2 belongs to MODE_VALUE.
    auto modeRecords = Records({{0, 7}, {2, 1}});
    int insertRow = -1;
    PackageFieldPresenter insert(true, "OpMode", insertRow, &modes, modeRecords);
    insert.Init();
    // With the first name left out, a position in the offered list is one lower than the position
    // in modes: MODE_ID is item 0 here but entry 1 there.
    EXPECT_EQ(insert.View().fieldItems, (std::vector<std::string>{"MODE_ID", "MODE_VALUE"}));
    int editRow = 0;
    PackageFieldPresenter edit(false, "OpMode", editRow, &modes, modeRecords);
    edit.Init();
    EXPECT_TRUE(edit.View().fieldItems.empty());
    EXPECT_FALSE(edit.View().fieldEnabled);
    EXPECT_FALSE(edit.View().valueEnabled);
    // OK with no field on offer must leave the record alone, so the 7 survives.
    edit.OnOk();
    EXPECT_EQ(modeRecords[0].Value, 7u);
}

// Edit mode offers just the name of the marked record's register, and OK writes the value back
// into that row without moving or adding records.
TEST(PackageFieldPresenterTest, EditChangesTheValueOfTheRowOnly)
{
    const std::vector<std::string> names = {"A", "B", "C", "D"};
    // The records are deliberately out of register order: row 1 holds register 3, so the name
    // shown must be names[3], "D", and not names[1].
    auto records = Records({{0, 1}, {3, 0x30}, {2, 2}});
    int row = 1;
    PackageFieldPresenter p(false, "Clock_Enable", row, &names, records);
    p.Init();
    EXPECT_EQ(p.View().fieldItems, std::vector<std::string>{"D"});
    EXPECT_EQ(p.View().value, "0x00000030");
    // Choosing the field again brings the record's value back.
    p.OnFieldChosen(0);
    EXPECT_EQ(p.View().value, "0x00000030");
    p.Edit().value = "0x99";
    p.OnOk();
    EXPECT_EQ(Pairs(records), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {3, 0x99}, {2, 2}}));

    // A record whose register has no name, or an empty list, offers nothing
    // and changes nothing.
    auto unnamed = Records({{9, 1}});
    int first = 0;
    PackageFieldPresenter none(false, "Clock_Enable", first, &names, unnamed);
    none.Init();
    EXPECT_TRUE(none.View().fieldItems.empty());
    std::vector<CoreRecord> empty;
    // Row 0 does not exist in an empty list, so Init and OnOk must both get by without reading a
    // record there.
    int any = 0;
    PackageFieldPresenter nothing(false, "Clock_Enable", any, &names, empty);
    nothing.Init();
    EXPECT_TRUE(nothing.View().fieldItems.empty());
    nothing.OnOk();
    EXPECT_TRUE(empty.empty());
}

// ---- Instructions ------------------------------------------------------------------------

class InstructionPresentersTest : public EditorFixture {
protected:
    // Makes an instruction from its op-code name; SetFromName also sets the code and the parameter
    // count, for example code 1 for WRITE and one parameter for DELAY.
    static CInstruction Named(const std::string& name)
    {
        CInstruction instruction;
        instruction.SetFromName(name);
        return instruction;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& i : script)
            names.push_back(i.GetName());
        return names;
    }
    // The list presenter edits this vector directly, so Names() shows the effect of each command
    // straight away. The framework builds a new fixture for each test, so it starts empty.
    std::vector<CInstruction> script;
};

TEST_F(InstructionPresentersTest, TheOpCodeListHoldsTheThirtySevenCodes)
{
    // The order of the rows matters as much as their contents. Codes 0 to 34 equal their position,
    // but PP_WRITE sits at position 35 with code 10001 and PP_TABLEHEADER at 36 with code 10002,
    // so a position must not be taken for a code.
    const struct {
        const char* name;
        int code;
        unsigned count;
        const char* first;
    } table[] = {
        {"NOP", 0, 0, ""},
        {"WRITE", 1, 2, "Address"},
        {"READ", 2, 2, "Address"},
        {"DELAY", 3, 1, "Value"},
        {"WAIT_FOR_BIT_SET", 4, 3, "Address"},
        {"WAIT_FOR_BIT_CLEAR", 5, 3, "Address"},
        {"AND_VAL", 6, 2, "Address"},
        {"OR_VAL", 7, 2, "Address"},
        {"SET_BITFIELD", 8, 3, "Address"},
        {"WAIT_FOR_BIT_PATTERN", 9, 4, "Address"},
        {"TEST_IF_ZERO_AND_SET", 10, 5, "TestAddress"},
        {"TEST_IF_NOT_ZERO_AND_SET", 11, 5, "TestAddress"},
        {"LOAD_SM_ADDR", 12, 2, "ScratchMemory"},
        {"LOAD_SM_VAL", 13, 2, "ScratchMemory"},
        {"STORE_SM_ADDR", 14, 2, "ScratchMemory"},
        {"MOV_SM_SM", 15, 2, "DestScratchMemory"},
        {"RSHIFT_SM_VAL", 16, 2, "ScratchMemory"},
        {"LSHIFT_SM_VAL", 17, 2, "ScratchMemory"},
        {"AND_SM_VAL", 18, 2, "ScratchMemory"},
        {"OR_SM_VAL", 19, 2, "ScratchMemory"},
        {"OR_SM_SM", 20, 2, "DestScratchMemory"},
        {"AND_SM_SM", 21, 2, "DestScratchMemory"},
        {"TEST_SM_IF_ZERO_AND_SET", 22, 5, "TestScratchMemoryID"},
        {"TEST_SM_IF_NOT_ZERO_AND_SET", 23, 5, "TestScratchMemoryID"},
        {"LABEL", 24, 1, "Label"},
        {"TEST_ADDR_AND_BRANCH", 25, 5, "TestAddress"},
        {"TEST_SM_AND_BRANCH", 26, 5, "ScratchMemoryID"},
        {"BRANCH", 27, 1, "Label"},
        {"END", 28, 0, ""},
        {"ADD_SM_VAL", 29, 2, "ScratchMemoryID"},
        {"ADD_SM_SM", 30, 2, "DestScratchMemoryID"},
        {"SUB_SM_VAL", 31, 2, "ScratchMemoryID"},
        {"SUB_SM_SM", 32, 2, "DestScratchMemoryID"},
        {"LOAD_SM_FROM_ADDR_IN_SM", 33, 2, "DestScratchMemoryID"},
        {"STORE_SM_TO_ADDR_IN_SM", 34, 2, "SrcScratchMemoryID"},
        {"PP_WRITE", 10001, 3, "Offset"},
        {"PP_TABLEHEADER", 10002, 3, "Offset"},
    };
    const auto& names = InstructionPropertyPresenter::OpCodeNames();
    // The loop below indexes names by table position, so a different size has to stop the test
    // here.
    ASSERT_EQ(names.size(), std::size(table));
    for (size_t position = 0; position < std::size(table); ++position) {
        SCOPED_TRACE(table[position].name);
        EXPECT_EQ(names[position], table[position].name);
        // Choosing the entry and OK stores the table's code, count and names.
        CInstruction instruction;
        InstructionPropertyPresenter p(Services(), instruction);
        p.Init();
        // The dialog passes the list position, not the op code; for PP_WRITE that is 35.
        p.OnOpCodeChosen(static_cast<int>(position));
        // There are five parameter slots. WAIT_FOR_BIT_PATTERN uses four, so slots 0 to 3 are
        // enabled and show zero, while slot 4 is disabled and its text is empty rather than a
        // zero.
        for (unsigned k = 0; k < 5; ++k) {
            EXPECT_EQ(p.View().parameterEnabled[k], k < table[position].count);
            EXPECT_EQ(p.View().values[k], k < table[position].count ? "0x00000000" : "");
        }
        EXPECT_EQ(p.View().descriptions[0], table[position].first);
        ASSERT_EQ(p.OnOk(), OkAnswer::Accept);
        EXPECT_EQ(instruction.GetCode(), table[position].code);
        EXPECT_EQ(instruction.GetName(), table[position].name);
        EXPECT_EQ(instruction.GetParameterCount(), table[position].count);
    }
}

// The dialog works on a copy of the instruction and writes to the caller's one in OnOk; the three
// blocks check OK, leaving without OK, and a typed parameter count.
TEST_F(InstructionPresentersTest, TheInstructionDialogEditsACopy)
{
    CInstruction write = Named("WRITE");
    // GetParameterValues gives access to the instruction's own values, so this assignment changes
    // write itself.
    write.GetParameterValues()[0] = 0xD0000000;
    write.SetComment("keep");
    {
        // OK without touching the op code keeps code 1; typed values and
        // descriptions are stored.
        InstructionPropertyPresenter p(Services(), write);
        p.Init();
        EXPECT_EQ(p.View().opCodeText, "WRITE");
        EXPECT_EQ(p.View().values[0], "0xD0000000");
        p.Edit().values[1] = "0x1234";
        p.Edit().descriptions[1] = "Data";
        ASSERT_EQ(p.OnOk(), OkAnswer::Accept);
        EXPECT_EQ(write.GetCode(), 1);
        EXPECT_EQ(write.GetParameterValues()[1], 0x1234u);
        EXPECT_EQ(write.GetParameterNames()[1], "Data");
        EXPECT_EQ(write.GetComment(), "keep");
    }
    {
        // Choosing another op code drops what was typed; without OK the
        // instruction stays as it was.
        InstructionPropertyPresenter p(Services(), write);
        p.Init();
        p.Edit().comment = "typed";
        // Position 28 is END, whose code is also 28.
        p.OnOpCodeChosen(28);
        // The comment is blank, not "keep": a new op code also clears the text that came from the
        // instruction.
        EXPECT_EQ(p.View().comment, "");
        EXPECT_EQ(write.GetName(), "WRITE");
    }
    {
        // DELAY with 3 typed: the second and third slots come from their
        // (empty) fields.
        CInstruction delay = Named("DELAY");
        InstructionPropertyPresenter p(Services(), delay);
        p.Init();
        // The count is typed text that is read on OK; raising it from 1 to 3 takes in slots that
        // DELAY itself does not use.
        p.Edit().parameterCount = "3";
        ASSERT_EQ(p.OnOk(), OkAnswer::Accept);
        EXPECT_EQ(delay.GetParameterCount(), 3u);
        EXPECT_EQ(delay.GetParameterNames()[1], "");
        EXPECT_EQ(delay.GetParameterValues()[2], 0u);
    }
}

// The array of slots has five places, so a larger count must be refused before anything is stored.
TEST_F(InstructionPresentersTest, AParameterCountAboveFiveIsRefused)
{
    CInstruction delay = Named("DELAY");
    // The second text is 2^32 + 5 and would become 5, a valid count, if cut to 32 bits. The third
    // does not fit in 64 bits either. Both must be refused as too large, not wrapped.
    for (const char* typed : {"6", "4294967301", "99999999999999999999"}) {
        SCOPED_TRACE(typed);
        InstructionPropertyPresenter p(Services(), delay);
        p.Init();
        p.Edit().parameterCount = typed;
        // The expected message is registered first because OnOk shows it while it runs.
        prompter.ExpectShow("The Number of Parameters must be 0 to 5.", BoxIcon::Warning);
        EXPECT_EQ(p.OnOk(), OkAnswer::Stay);
        // A refused OK leaves the count at 1, so each pass starts from the same instruction.
        EXPECT_EQ(delay.GetParameterCount(), 1u);
    }
    // No digits count as 0.
    InstructionPropertyPresenter p(Services(), delay);
    p.Init();
    p.Edit().parameterCount = "";
    EXPECT_EQ(p.OnOk(), OkAnswer::Accept);
    EXPECT_EQ(delay.GetParameterCount(), 0u);
}

// Inserting, moving and deleting act on the script itself; this dialog has no copy that an OK
// would write back.
TEST_F(InstructionPresentersTest, TheListEditsTheScriptAtOnce)
{
    InstructionsPresenter p(Services(), script);
    p.Init();
    EXPECT_FALSE(p.View().editEnabled);
    EXPECT_FALSE(p.View().moveEnabled);

    // Insert then Cancel leaves a NOP.
    children.ExpectInstruction([](CInstruction&) { return DialogResult::Cancel; });
    p.OnInsert();
    EXPECT_EQ(Names(), std::vector<std::string>{"NOP"});
    EXPECT_TRUE(p.View().editEnabled);

    // With no row marked the new one goes to the end; OK stores it.
    for (const char* name : {"WRITE", "DELAY", "END"}) {
        // Each insert marks its new row, so the mark is cleared every time to reach the case of no
        // marked row.
        p.Edit().selectedRow = -1;
        children.ExpectInstruction([name](CInstruction& i) {
            i.SetFromName(name);
            return DialogResult::Ok;
        });
        p.OnInsert();
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"NOP", "WRITE", "DELAY", "END"}));
    EXPECT_EQ(p.View().selectedRow, 3);

    // Row 2 marked: the new one is at 3 and marked.
    p.Edit().selectedRow = 2;
    children.ExpectInstruction([](CInstruction& i) {
        i.SetFromName("LABEL");
        i.GetParameterValues()[0] = 7;
        return DialogResult::Ok;
    });
    p.OnInsert();
    EXPECT_EQ(Names(), (std::vector<std::string>{"NOP", "WRITE", "DELAY", "LABEL", "END"}));
    EXPECT_EQ(p.View().selectedRow, 3);
    // Column 1 holds the first parameter. LABEL has just one, so column 2 stays empty instead of
    // showing a zero.
    EXPECT_EQ(p.View().rows[3][1], "0x00000007");
    EXPECT_EQ(p.View().rows[3][2], "");

    // Moves at the ends change nothing; a move follows the row.
    p.Edit().selectedRow = 0;
    p.OnMoveUp();
    p.Edit().selectedRow = 4;
    p.OnMoveDown();
    EXPECT_EQ(Names(), (std::vector<std::string>{"NOP", "WRITE", "DELAY", "LABEL", "END"}));
    p.Edit().selectedRow = 1;
    // WRITE in row 1 changes places with DELAY in row 2, and the mark goes along with WRITE.
    p.OnMoveDown();
    EXPECT_EQ(p.View().selectedRow, 2);
    EXPECT_EQ(Names(), (std::vector<std::string>{"NOP", "DELAY", "WRITE", "LABEL", "END"}));

    // Edit Cancel keeps the row; Delete removes at once.
    children.ExpectInstruction([](CInstruction& i) {
        i.SetFromName("BRANCH");
        return DialogResult::Cancel;
    });
    p.OnEdit();
    // Acts on the marked row 2, where the move left WRITE.
    p.OnDelete();
    EXPECT_EQ(Names(), (std::vector<std::string>{"NOP", "DELAY", "LABEL", "END"}));
}

// ---- Operations ----------------------------------------------------------------------------

std::vector<std::string> OperationNames(const std::vector<CDDROperation>& operations)
{
    std::vector<std::string> names;
    for (const auto& o : operations)
        names.push_back(o.GetName());
    return names;
}

// The DDR operations are edited in a copy; the package's list is compared with its earlier state
// after several commands and changes at OnOk.
TEST(OperationsPresenterTest, DdrOperationsChangeOnlyOnOk)
{
    CDDROperations operations;
    for (const char* name : {"DDR_INIT_ENABLE", "NOP", "DDR_MEMTEST_ENABLE"}) {
        CDDROperation operation;
        operation.SetByName(name);
        operations.GetOperations().push_back(operation);
    }
    operations.GetOperations()[1].SetValue(0x10);
    const auto before = OperationNames(operations.GetOperations());

    OperationsPresenter p(operations);
    p.Init();
    EXPECT_EQ(p.View().caption, "DDR Operations");
    // The names are offered in the order of their ids, not in the order of the package's list:
    // position 4, DDR_MEMTEST_SIZE, shows id 0x00000004 further down.
    EXPECT_EQ(p.View().names,
              (std::vector<std::string>{"NOP", "DDR_INIT_ENABLE", "DDR_MEMTEST_ENABLE", "DDR_MEMTEST_START_ADDR",
                                        "DDR_MEMTEST_SIZE", "DDR_INIT_LOOP_COUNT", "DDR_IGNORE_INST_TO"}));
    EXPECT_EQ(p.View().name, -1);
    EXPECT_FALSE(p.View().fieldsEnabled);
    EXPECT_FALSE(p.View().removeEnabled);

    // The marked NOP (value 0x10) becomes DDR_MEMTEST_SIZE with value 0.
    p.OnRowChosen(1);
    EXPECT_EQ(p.View().value, "0x00000010");
    // A new name gives the row a new operation, so the old value 0x10 is not carried over.
    p.OnNameChosen(4);
    EXPECT_EQ(p.View().rows[1][0], "DDR_MEMTEST_SIZE");
    EXPECT_EQ(p.View().id, "0x00000004");
    EXPECT_EQ(p.View().value, "0x00000000");

    // A typed value is stored and shown as typed until the next command.
    p.Edit().value = "0x1F";
    // Editing the text alone does not reach the row; this call passes it on.
    p.OnValueTyped();
    EXPECT_EQ(p.View().rows[1][1], "0x1F");
    p.OnInsert();  // after the second row; the second stays marked
    EXPECT_EQ(p.View().selectedRow, 1);
    EXPECT_EQ(p.View().rows[1][1], "0x0000001F");
    EXPECT_EQ(p.View().rows[2][0], "NOP");
    EXPECT_EQ(p.View().rows.size(), 4u);

    // Remove and move, then no OK: the package keeps its operations.
    p.OnMoveUp();
    EXPECT_EQ(p.View().selectedRow, 0);
    p.OnRowChosen(3);
    p.OnRemove();
    EXPECT_EQ(p.View().selectedRow, -1);  // the last row removed: none marked
    EXPECT_EQ(OperationNames(operations.GetOperations()), before);
    EXPECT_EQ(operations.GetOperations()[1].GetValue(), 0x10u);

    // OK replaces the package's list with the copy, including its new order; the typed 0x1F
    // arrives as 31.
    EXPECT_EQ(p.OnOk(), OkAnswer::Accept);
    EXPECT_EQ(OperationNames(operations.GetOperations()),
              (std::vector<std::string>{"DDR_MEMTEST_SIZE", "DDR_INIT_ENABLE", "NOP"}));
    EXPECT_EQ(operations.GetOperations()[0].GetValue(), 31u);
}

// The same presenter serves all three operation packages, but they differ in when an edit takes
// effect: GPP on OK, trust zone immediately.
TEST(OperationsPresenterTest, GppAndTrustZoneTables)
{
    CGPPOperations gpp;
    OperationsPresenter g(gpp);
    g.Init();
    EXPECT_EQ(g.View().names, (std::vector<std::string>{"NOP", "GPP_IGNORE_INST_TO"}));
    g.OnInsert();
    EXPECT_TRUE(gpp.GetOperations().empty());  // a copy until OK
    g.OnOk();
    EXPECT_EQ(gpp.GetOperations().size(), 1u);

    // Trust zone: edited in place, so no OK is needed.
    CTzOperations tz;
    OperationsPresenter t(tz);
    t.Init();
    EXPECT_EQ(t.View().names, (std::vector<std::string>{"NOP", "TZ_CONFIG_ENABLE"}));
    t.OnInsert();
    t.OnRowChosen(0);
    t.OnNameChosen(1);
    ASSERT_EQ(tz.GetOperations().size(), 1u);
    EXPECT_EQ(tz.GetOperations()[0].GetName(), "TZ_CONFIG_ENABLE");
    EXPECT_EQ(tz.GetOperations()[0].GetOperationId(), 1);
}

// ---- Initialisation packages ------------------------------------------------------------------

class InitPackagePresenterTest : public EditorFixture {
protected:
    // The processor type matters for the vendor package, where it selects the list of memory
    // sizes.
    CTimDescriptor Tim(const std::string& processor)
    {
        CTimDescriptor tim;
        tim.SetProcessorType(processor);
        return tim;
    }
};

TEST_F(InitPackagePresenterTest, DefaultIdsAndTags)
{
    const CTimDescriptor tim = Tim("VESTAM");
    // The tag is made of the first four characters of the id as ASCII bytes, the first one
    // highest. "DDR" is 44 44 52 and, being one short, gets a leading zero byte: 0x00444452.
    // "0x0304" is cut after "0x03", giving 30 78 30 33.
    const struct {
        std::unique_ptr<CErdBase> package;
        const char* caption;
        const char* id;
        const char* tag;
    } cases[] = {
        {std::make_unique<CDDRInitialization>(), "DDR_Initialization Dialog", "DDR", "0x00444452"},
        {std::make_unique<CGPPInitialization>(), "General Purpose Patch", "GPP", "0x00475050"},
        {std::make_unique<CTzInitialization>(), "Trust Zone Initialization Package", "TZRI", "0x545A5249"},
        {std::make_unique<CVendorDDRInitialization>(), "Vendor DDR Initialization Dialog", "0x0304", "0x30783033"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        InitPackagePresenter p(Services(), tim, *c.package);
        p.Init();
        EXPECT_EQ(p.View().caption, c.caption);
        EXPECT_EQ(p.View().packageId, c.id);
        EXPECT_EQ(p.View().tag, c.tag);
        // The default id exists in the view alone; the package's own id is still empty after Init.
        EXPECT_EQ(*InitPackagePid(*c.package), "");  // nothing stored without OK
    }
}

TEST_F(InitPackagePresenterTest, TypedIdIsStoredInUpperCaseAndGppNeedsFourCharacters)
{
    const CTimDescriptor tim = Tim("VESTAM");
    CDDRInitialization ddr;
    InitPackagePresenter p(Services(), tim, ddr);
    p.Init();
    p.Edit().packageId = "ddr1";
    // The tag is worked out from the upper-case form, so "ddr1" gives the bytes of "DDR1", 44 44
    // 52 31, while the text field keeps what was typed. The upper-case form reaches the package on
    // OK.
    p.OnPackageIdTyped();
    EXPECT_EQ(p.View().tag, "0x44445231");
    EXPECT_EQ(p.View().packageId, "ddr1");
    ASSERT_EQ(p.OnOk(), OkAnswer::Accept);
    EXPECT_EQ(ddr.GetPid(), "DDR1");

    CGPPInitialization gpp;
    InitPackagePresenter g(Services(), tim, gpp);
    g.Init();
    prompter.ExpectShow("GPP_PID should be GPPn (eg: GPP1,GPP2,...)", BoxIcon::Warning);
    // The default "GPP" has three characters, so OK is refused until a fourth is typed, and
    // nothing is stored.
    EXPECT_EQ(g.OnOk(), OkAnswer::Stay);
    EXPECT_EQ(gpp.GetPid(), "");
    g.Edit().packageId = "GPP1";
    g.OnPackageIdTyped();
    EXPECT_EQ(g.OnOk(), OkAnswer::Accept);
    EXPECT_EQ(gpp.GetPid(), "GPP1");
}

// The id is "0x" followed by two hex digits for the vendor and two for the size. The default
// 0x0304 is vendor 0x03, ELPIDA, and size code 0x04.
TEST_F(InitPackagePresenterTest, VendorIdIsComposedFromVendorAndSize)
{
    CVendorDDRInitialization vendor;
    const CTimDescriptor other = Tim("VESTAM");
    InitPackagePresenter p(Services(), other, vendor);
    p.Init();
    // The checks below index both lists, so wrong sizes must end the test here.
    ASSERT_EQ(p.View().vendors.size(), 34u);
    ASSERT_EQ(p.View().sizes.size(), 20u);
    EXPECT_EQ(p.View().sizes[0], "512M");
    EXPECT_EQ(p.View().sizes[1], "1.0G");
    // The list rises in steps of 512M, so entry 19 is 20 times 512M, or 10.0G. Size code 0x04 is
    // entry 3, 2.0G: on this processor the code is the position plus one.
    EXPECT_EQ(p.View().sizes[19], "10.0G");
    EXPECT_EQ(p.View().vendors[static_cast<size_t>(p.View().vendorChoice)], "ELPIDA");
    EXPECT_EQ(p.View().sizes[static_cast<size_t>(p.View().sizeChoice)], "2.0G");
    EXPECT_EQ(p.View().packageId, "0x0304");
    // Micron (0xFF) and 512M.
    p.OnVendorChosen(33);
    p.OnSizeChosen(0);
    // Each choice rebuilds the id: vendor 0xFF and size code 0x01 give 0xff01. The composed id
    // keeps its lower-case digits when stored, unlike the typed DDR id.
    EXPECT_EQ(p.View().packageId, "0xff01");
    EXPECT_EQ(p.OnOk(), OkAnswer::Accept);
    EXPECT_EQ(vendor.GetPid(), "0xff01");

    // On the VESTAP family the same id shows 64M; "0304" reads as 0x0304.
    CVendorDDRInitialization bare;
    bare.SetPid("0304");
    const CTimDescriptor vestap = Tim("VESTAP");
    InitPackagePresenter v(Services(), vestap, bare);
    v.Init();
    EXPECT_EQ(v.View().sizes, (std::vector<std::string>{"16M", "32M", "64M", "128M", "256M", "512M"}));
    // Size code 0x04 is entry 2 in this list but entry 3 in the longer one, so position and code
    // are related differently for each family.
    EXPECT_EQ(v.View().sizes[static_cast<size_t>(v.View().sizeChoice)], "64M");
    EXPECT_EQ(v.View().vendors[static_cast<size_t>(v.View().vendorChoice)], "ELPIDA");

    // An id whose vendor and size are in no list opens on the first ones.
    CVendorDDRInitialization odd;
    odd.SetPid("0x7777");
    InitPackagePresenter o(Services(), other, odd);
    o.Init();
    // Neither 0x77 as a vendor nor 0x77 as a size is listed. Both choices fall back to entry 0,
    // and the id shown is recomposed from them, so it no longer matches the stored 0x7777.
    EXPECT_EQ(o.View().packageId, "0x0101");
}

// The package dialog holds copies of the id, the script and the operations, and only its own OK
// writes them to the package, whatever the child dialogs returned.
TEST_F(InitPackagePresenterTest, CancelDropsIdInstructionsAndOperations)
{
    const CTimDescriptor tim = Tim("VESTAM");
    CDDRInitialization ddr;
    ddr.SetPid("DDR1");
    // The same edits are made twice, once without OK and once with it, so the outcome differs by
    // that last step alone.
    const auto edit = [this](InitPackagePresenter& p) {
        p.Edit().packageId = "DDR9";
        p.OnPackageIdTyped();
        children.ExpectInstructions([](std::vector<CInstruction>& script) {
            script.emplace_back();
            script.back().SetFromName("WRITE");
            return DialogResult::Cancel;  // the list's edits stay in the copy
        });
        p.OnInstructions();
        children.ExpectOperations([](CErdBase& operations) {
            // The child dialog receives the base type; casting to a reference throws if the object
            // is not the DDR operations, which would fail the test.
            auto& list = dynamic_cast<CDDROperations&>(operations);
            list.GetOperations().emplace_back();
            list.GetOperations().back().SetByName("DDR_INIT_ENABLE");
            return DialogResult::Ok;
        });
        p.OnOperations();
    };
    {
        InitPackagePresenter p(Services(), tim, ddr);
        p.Init();
        edit(p);
        // Cancel: no OK.
    }
    EXPECT_EQ(ddr.GetPid(), "DDR1");
    EXPECT_TRUE(ddr.GetScript().GetInstructions().empty());
    EXPECT_TRUE(ddr.GetOperations().GetOperations().empty());

    // The second dialog copies the package afresh. As the first one stored nothing, the result is
    // one instruction and one operation, not two of each.
    InitPackagePresenter p(Services(), tim, ddr);
    p.Init();
    edit(p);
    ASSERT_EQ(p.OnOk(), OkAnswer::Accept);
    EXPECT_EQ(ddr.GetPid(), "DDR9");
    ASSERT_EQ(ddr.GetScript().GetInstructions().size(), 1u);
    EXPECT_EQ(ddr.GetScript().GetInstructions()[0].GetCode(), 1);
    ASSERT_EQ(ddr.GetOperations().GetOperations().size(), 1u);
    EXPECT_EQ(ddr.GetOperations().GetOperations()[0].GetOperationId(), 1);
}

}  // namespace
