// fuzz-lib: imagetools_erd
// The section readers of the initialization packages and the instruction
// script over arbitrary text. The input's first line opens the section and
// picks the reader. A package that reads must pack to exactly its reported
// size, and one that writes must read its own text back to the same text
// and the same words.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/erd_round_trip.h"
#include "fuzz/fuzz_check.h"
#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/erd/gpp_initialization.h"
#include "imagetools/erd/instructions.h"
#include "imagetools/erd/reserved_package_data.h"

namespace {

struct InitPackages {
    static constexpr int kWriteFlag = 0;

    static std::unique_ptr<CErdBase> Make(const std::string& first)
    {
        if (first.find("Vendor_DDR_Initialization") != std::string::npos)
            return std::make_unique<CVendorDDRInitialization>();
        if (first.find("DDR_Initialization") != std::string::npos)
            return std::make_unique<CDDRInitialization>();
        if (first.find("GPP") != std::string::npos)
            return std::make_unique<CGPPInitialization>();
        return std::make_unique<CInstructions>();
    }

    static std::vector<std::string> Packed(CErdBase& package)
    {
        CReservedPackageData data;
        const uint32_t size = package.ToReservedPackage(data);
        Check(size == package.GetSize());
        // Embedded scripts carry no id and size words of their own.
        const uint32_t header = package.GetErdType() == static_cast<int>(ErdPackageType::Instructions) ? 8 : 0;
        Check(data.GetSize() == size + header);
        std::vector<std::string> words = data.GetDataList();
        words.push_back(data.GetPackageId());
        return words;
    }

    // A vendor package read without a PID line writes "DDR_PID = ", which
    // reads back as the bare prefix "0x": the one text that does not return.
    static bool Returns(const CErdBase& package)
    {
        const auto* vendor = dynamic_cast<const CVendorDDRInitialization*>(&package);
        return !(vendor && vendor->GetDdrPid().empty());
    }

    // The script reader accepts a PP table when both PP names occur somewhere
    // in its lines, comments and garbage included, and rejects a script that
    // names only one of them. Rewriting drops such stray mentions, so a text
    // that now names only one is rejected by design.
    static bool ReadsBack(const std::string& text)
    {
        // The written script: from its "Instructions" line to its end line.
        size_t begin = text.rfind("\nInstructions\n");
        begin = text.compare(0, 13, "Instructions\n") == 0 ? 0 : begin;
        if (begin == std::string::npos)
            return true;
        const std::string script = text.substr(begin, text.find("\nEnd_Instructions\n", begin) - begin);
        const bool header = script.find("PP_TABLEHEADER") != std::string::npos;
        const bool row = script.find("PP_WRITE") != std::string::npos;
        return header == row;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return ErdRoundTrip<InitPackages>(data, size);
}
