/*
 * Checks how the TrustZone package lays out its operations and instructions as words, that it has
 * no text form, and that copies own their contents. The first test grows one package step by step,
 * from empty to one operation to an added instruction, so each expectation builds on the state
 * left by the lines before it. Words does the packing and also checks the returned size against
 * GetSize.
 */
#include "imagetools/erd/trustzone.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "imagetools/erd/reserved_package_data.h"
#include "package_words_helper.h"

namespace trustzone_test {

std::vector<uint32_t> Words(CErdBase& package, std::string* id = nullptr)
{
    CReservedPackageData data;
    EXPECT_EQ(package.ToReservedPackage(data), package.GetSize());
    if (id)
        *id = data.GetPackageId();
    return erdtest::Words(data);
}

TEST(TrustZone, PacksLikeTheDdrPackage)
{
    CTzInitialization tz;
    EXPECT_EQ(tz.GetErdType(), 119);
    EXPECT_EQ(tz.GetFieldNames(), (std::vector<std::string>{"TZ_PID"}));
    std::string id;
    EXPECT_EQ(Words(tz, &id), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(id, "0x00000000");
    EXPECT_EQ(tz.GetSize(), 16u);

    CTzOperation enable;
    EXPECT_TRUE(enable.SetByName("TZ_CONFIG_ENABLE"));
    EXPECT_EQ(enable.GetOperationId(), 1);
    EXPECT_EQ(enable.GetValue(), 0u);
    enable.SetValue(1);
    tz.GetOperations().GetOperations().push_back(enable);
    // Two counts lead, operations then instructions, and the operation follows as id and value.
    // The size is 8 + 4 * 4 = 24.
    EXPECT_EQ(Words(tz), (std::vector<uint32_t>{1, 0, 1, 1}));
    EXPECT_EQ(tz.GetSize(), 24u);

    tz.SetPid("TZP1");
    CInstruction write;
    write.SetFromName("WRITE");
    write.GetParameterValues()[0] = 0x40;
    tz.GetScript().GetInstructions().push_back(write);
    // After the counts 1, 1 and the operation 1, 1 comes the instruction: its id 1 and both
    // parameters, 0x40 and the untouched 0. The id text holds the characters of TZP1 as hex bytes,
    // 54 5A 50 31.
    EXPECT_EQ(Words(tz, &id), (std::vector<uint32_t>{1, 1, 1, 1, 1, 0x40, 0}));
    EXPECT_EQ(id, "0x545A5031");
    EXPECT_EQ(tz.GetSize(), 36u);

    CTzOperations alone;
    EXPECT_TRUE(Words(alone, &id).empty());
    EXPECT_EQ(id, "");
    EXPECT_EQ(alone.GetErdType(), 120);
}

TEST(TrustZone, HasNoTextAndCopiesDeeply)
{
    CTzInitialization tz;
    std::istringstream in("TZ_PID = TZ01\nEnd_TZ_Initialization\n");
    EXPECT_TRUE(tz.ParseText(in, "TZ_Initialization"));
    EXPECT_EQ(in.tellg(), 0);
    std::ostringstream out;
    EXPECT_TRUE(tz.WriteText(out, 0));
    EXPECT_TRUE(out.str().empty());
    EXPECT_EQ(tz.GetSectionName(), "TZ_Initialization");
    EXPECT_EQ(tz.GetEndSectionName(), "End_TZ_Initialization");

    CTzOperation operation;
    EXPECT_TRUE(operation.SetByName("DDR_INIT_ENABLE"));  // not a TrustZone operation
    EXPECT_EQ(operation.GetName(), "NOP");
    EXPECT_TRUE(operation.SetById(1));
    tz.GetOperations().GetOperations().push_back(operation);
    tz.GetScript().GetInstructions().emplace_back();
    tz.SetPid("TZ01");

    CTzInitialization copy(tz);
    CTzInitialization assigned;
    assigned = tz;
    // Emptied after both copies were made; a copy sharing the lists would now report size 0.
    tz.GetOperations().GetOperations().clear();
    tz.GetScript().GetInstructions().clear();
    for (CTzInitialization* target : {&copy, &assigned}) {
        EXPECT_EQ(target->GetPid(), "TZ01");
        EXPECT_EQ(target->GetOperations().GetOperations().size(), 1u);
        EXPECT_EQ(target->GetScript().GetInstructions().size(), 1u);
    }
}

}  // namespace trustzone_test
