/*
 * Reads, writes and packs an initialization package made of a PID, a list of operations and an
 * instruction script. The templates in the header pass in the section texts and the family's own
 * objects, so the functions here need no template parameters. Packing puts both counts ahead of
 * the words they describe.
 */
#include "imagetools/erd/init_package.h"

#include "imagetools/base/text_utils.h"

namespace erd_init {

bool ParseSection(std::istream& in, const std::string& line, const SectionText& text, CErdBase& operations,
                  CInstructions& script, std::string& pid)
{
    if (line.find(text.open) == std::string::npos)
        return true;
    return ReadSectionLines(in, text.close, [&](const std::string& current) {
        if (current.find(text.operations) != std::string::npos)
            return operations.ParseText(in, current);
        // The script's ParseText also consumes its end line, which contains this word too and
        // would otherwise open a second script here.
        if (current.find("Instructions") != std::string::npos)
            return script.ParseText(in, current);
        std::string key;
        std::string value;
        // Unrelated lines are passed over; a second PID line replaces the first.
        if (!CTimLib::SplitKeyValue(current, key, value) || key != text.pidKey)
            return true;
        pid = value;
        if (text.hexPid && !ContainsHexPrefix(pid))
            pid.insert(0, "0x");
        return true;
    });
}

bool WriteSection(std::ostream& out, const std::string& open, const std::string& close,
                  const std::string& pidKey, const std::string& pid, const CErdBase& operations,
                  const CInstructions& script)
{
    bool ok = WriteErdLine(out, open);
    // The call stands left of `&& ok`, so the later parts are still written after a failure.
    ok = WriteErdLine(out, pidKey + " = " + pid) && ok;
    // A sub-section that could not be written whole would leave a package
    // that reads back different: report it.
    ok = operations.WriteText(out, 0) && ok;
    ok = script.WriteText(out, 0) && ok;
    return WriteErdLine(out, close) && ok;
}

void Pack(CReservedPackageData& package, const std::string& pid, size_t operationCount, CErdBase& operations,
          CInstructions& script)
{
    package.SetPackageId(CTimLib::TagToHex(pid));
    package.AddData(CTimLib::ToHex32String(static_cast<uint32_t>(operationCount)), "NumOps");
    package.AddData(CTimLib::ToHex32String(static_cast<uint32_t>(script.GetInstructionCount())), "NumInst");
    operations.ToReservedPackage(package);
    script.ToReservedPackage(package);
}

}  // namespace erd_init
