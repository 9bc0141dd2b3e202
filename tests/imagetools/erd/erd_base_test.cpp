/*
 * Tests what packages inherit from their common base, using a CTzInitialization to check field
 * values, notes, copying and Reset, and then tests WriteErdLine at its length limit and on a
 * failed stream.
 */
#include "imagetools/erd/erd_base.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/erd/trustzone.h"

namespace erd_base_test {

TEST(ErdBase, FieldsAssignmentAndTheBaseTextOperations)
{
    CTzInitialization package;  // keeps the base's text operations
    EXPECT_EQ(package.GetFieldCount(), 1u);
    EXPECT_EQ(package.GetFieldValues(), (std::vector<std::string>{"0"}));
    EXPECT_EQ(package.GetFieldNotes(), (std::vector<std::string>{""}));

    package.SetFieldValue(0, "0x10");
    package.SetFieldValue(1, "ignored");  // past the field count
    // The package has one field, so the write to index 1 is dropped without an error and the list
    // does not grow.
    EXPECT_EQ(package.GetFieldValues(), (std::vector<std::string>{"0x10"}));
    package.GetFieldNotes()[0] = "note";

    CTzInitialization copy(package);
    EXPECT_EQ(copy.GetFieldValues()[0], "0x10");
    EXPECT_EQ(copy.GetFieldNotes()[0], "note");

    CErdBase& base = copy;
    // Self-assignment must not empty the field lists it is copying from.
    base = base;
    EXPECT_EQ(copy.GetFieldValues()[0], "0x10");

    copy.Reset();
    EXPECT_EQ(copy.GetFieldNames(), (std::vector<std::string>{""}));
    EXPECT_EQ(copy.GetFieldValues(), (std::vector<std::string>{"0"}));
    EXPECT_EQ(package.GetFieldValues()[0], "0x10");
}

TEST(ErdBase, LineWriterRefusesLinesTheReadersWouldCut)
{
    std::ostringstream out;
    EXPECT_TRUE(WriteErdLine(out, std::string(CTimLib::kMaxLineLength, 'a')));
    EXPECT_EQ(out.str().size(), CTimLib::kMaxLineLength + 1);
    EXPECT_FALSE(WriteErdLine(out, std::string(CTimLib::kMaxLineLength + 1, 'a')));
    // The size is the same as before the second call, so a refused line leaves no partial text
    // behind. The extra 1 is the newline of the accepted line.
    EXPECT_EQ(out.str().size(), CTimLib::kMaxLineLength + 1);

    // A stream that cannot take the text is a failed write, not a success.
    std::ostringstream broken;
    broken.setstate(std::ios::badbit);
    EXPECT_FALSE(WriteErdLine(broken, "DDR_Initialization"));
    CDDRInitialization ddr;
    EXPECT_FALSE(ddr.WriteText(broken, 0));
}

}  // namespace erd_base_test
