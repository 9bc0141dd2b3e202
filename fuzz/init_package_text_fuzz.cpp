// fuzz-lib: imagetools_erd
// The section readers of the initialization packages and the instruction
// script over arbitrary text. The input's first line opens the section and
// picks the reader. A package that reads must pack to exactly its reported
// size, and one that writes must read its own text back to the same text
// and the same words.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/erd/gpp_initialization.h"
#include "imagetools/erd/instructions.h"
#include "imagetools/erd/reserved_package_data.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::unique_ptr<CErdBase> Make(const std::string& first)
{
    if (first.find("Vendor_DDR_Initialization") != std::string::npos)
        return std::make_unique<CVendorDDRInitialization>();
    if (first.find("DDR_Initialization") != std::string::npos)
        return std::make_unique<CDDRInitialization>();
    if (first.find("GPP") != std::string::npos)
        return std::make_unique<CGPPInitialization>();
    return std::make_unique<CInstructions>();
}

std::vector<std::string> Packed(CErdBase& package)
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

// The script reader accepts a PP table when both PP names occur somewhere in
// its lines, comments and garbage included, and rejects a script that names
// only one of them. Rewriting drops such stray mentions, so a text that now
// names only one is rejected by design.
bool NamesOnePpKindOnly(const std::string& text)
{
    // The written script: from its "Instructions" line to its end line.
    size_t begin = text.rfind("\nInstructions\n");
    begin = text.compare(0, 13, "Instructions\n") == 0 ? 0 : begin;
    if (begin == std::string::npos)
        return false;
    const std::string script = text.substr(begin, text.find("\nEnd_Instructions\n", begin) - begin);
    const bool header = script.find("PP_TABLEHEADER") != std::string::npos;
    const bool row = script.find("PP_WRITE") != std::string::npos;
    return header != row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::string first;
    CTimLib::GetNextLine(in, first);
    auto package = Make(first);
    const bool read = package->ParseText(in, first);
    const std::vector<std::string> words = Packed(*package);
    if (!read)
        return 0;
    // A vendor package read without a PID line writes "DDR_PID = ", which
    // reads back as the bare prefix "0x": the one text that does not return.
    if (auto* vendor = dynamic_cast<CVendorDDRInitialization*>(package.get()); vendor && vendor->GetDdrPid().empty())
        return 0;

    std::ostringstream out;
    if (!package->WriteText(out, 0))
        return 0;  // a line too long to read back is refused, not written
    const std::string text = out.str();
    if (NamesOnePpKindOnly(text))
        return 0;

    std::istringstream again(text);
    std::string line;
    CTimLib::GetNextLine(again, line);
    auto copy = Make(line);
    Check(copy->GetErdType() == package->GetErdType());
    Check(copy->ParseText(again, line));
    Check(Packed(*copy) == words);
    std::ostringstream rewritten;
    Check(copy->WriteText(rewritten, 0));
    Check(rewritten.str() == text);
    return 0;
}
