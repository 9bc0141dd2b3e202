// The BLF text of the extended reserved data: the reader of the section
// "[Extended_Reserved_Data]" and its writers in the current and the old
// format.
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/erd/extended_reserved_data.h"
#include "imagetools/erd/gpp_initialization.h"
#include "imagetools/erd/image_maps.h"
#include "imagetools/erd/set_packages.h"
#include "imagetools/erd/single_record_packages.h"
#include "imagetools/erd/trustzone.h"

namespace {

using Adder = void (CExtendedReservedData::*)(CoreRecord);
using NamesMember = RegisterNames CExtendedReservedData::*;
using ListMember = CoreList CExtendedReservedData::*;

// Ties a section of register lines to the table that decodes its names and to the method that
// stores its records. Both are member pointers, so a single loop in ParseBlfSection can serve the
// whole of kReadOrder.
struct CoreSection {
    const char* section;  // also the text that ends the section: "End_<section>"
    // The position of a name in this table becomes the FieldIndex of the record.
    NamesMember names;
    Adder add;
};

// In the order the reader tests them: Trust_Zone_Regid contains Trust_Zone.
// DDR_Custom is settled by the processor type (see CoreSectionNames).
const CoreSection kReadOrder[] = {
    {"Clock_Enable", &CExtendedReservedData::ClockNames, &CExtendedReservedData::AddClockEnableRecord},
    {"DDR_Geometry", &CExtendedReservedData::SdramSpecNames, &CExtendedReservedData::AddDdrGeometryRecord},
    {"DDR_Timing", &CExtendedReservedData::SdramSpecNames, &CExtendedReservedData::AddDdrTimingRecord},
    {"DDR_Custom", &CExtendedReservedData::DdrCustomNames, &CExtendedReservedData::AddDdrCustomRecord},
    {"Frequency", &CExtendedReservedData::FrequencyNames, &CExtendedReservedData::AddFrequencyRecord},
    {"Voltages", &CExtendedReservedData::VoltageNames, &CExtendedReservedData::AddVoltagesRecord},
    {"Configure_Memory_Control", &CExtendedReservedData::MemoryControlNames,
     &CExtendedReservedData::AddMemoryControlRecord},
    {"Trust_Zone_Regid", &CExtendedReservedData::TrustZoneRegidNames,
     &CExtendedReservedData::AddTrustZoneRegidRecord},
    {"Trust_Zone", &CExtendedReservedData::TrustZoneNames, &CExtendedReservedData::AddTrustZoneRecord},
    {"OpDiv", &CExtendedReservedData::OpDivNames, &CExtendedReservedData::AddOpDivRecord},
    {"OpMode", &CExtendedReservedData::OpModeNames, &CExtendedReservedData::AddOpModeRecord},
};

// The writers' counterpart of CoreSection: it points to the stored list itself, because the
// writers walk the records where the reader only adds them.
struct WrittenList {
    const char* section;    // current format
    // Also gives the end line of the old format, "End DDR Timing:" for "DDR Timing".
    const char* oldTitle;   // old format
    ListMember list;
    NamesMember names;
};

// The current format writes DdrCustomList, the old one OrmondxDdrCustomList.
const WrittenList kCurrentOrder[] = {
    {"Clock_Enable", "Clock Enable", &CExtendedReservedData::ClockEnableList, &CExtendedReservedData::ClockNames},
    {"DDR_Geometry", "DDR Geometry", &CExtendedReservedData::DdrGeometryList, &CExtendedReservedData::SdramSpecNames},
    {"DDR_Timing", "DDR Timing", &CExtendedReservedData::DdrTimingList, &CExtendedReservedData::SdramSpecNames},
    {"DDR_Custom", "DDR Custom", &CExtendedReservedData::DdrCustomList, &CExtendedReservedData::DdrCustomNames},
    {"Frequency", "Frequency", &CExtendedReservedData::FrequencyList, &CExtendedReservedData::FrequencyNames},
    {"Voltages", "Voltages", &CExtendedReservedData::VoltagesList, &CExtendedReservedData::VoltageNames},
    {"Configure_Memory_Control", "Configure Memory Control", &CExtendedReservedData::MemoryControlList,
     &CExtendedReservedData::MemoryControlNames},
    {"Trust_Zone", "Trust Zone", &CExtendedReservedData::TrustZoneList, &CExtendedReservedData::TrustZoneNames},
    {"Trust_Zone_Regid", "Trust Zone Regid", &CExtendedReservedData::TrustZoneRegidList,
     &CExtendedReservedData::TrustZoneRegidNames},
    {"OpDiv", "OpDiv", &CExtendedReservedData::OpDivList, &CExtendedReservedData::OpDivNames},
    {"OpMode", "OpMode", &CExtendedReservedData::OpModeList, &CExtendedReservedData::OpModeNames},
};

// Takes the place of the DDR_Custom entry of kCurrentOrder when WriteOldFormatText runs, so the
// section keeps its position in the output.
const WrittenList kOldDdrCustom = {"DDR_Custom", "DDR Custom", &CExtendedReservedData::OrmondxDdrCustomList,
                                   &CExtendedReservedData::OrmondxDdrCustomNames};

// Finds the name anywhere in the processor type. The search is case-sensitive, so just these two
// spellings count and "ormondx" does not.
bool IsOrmondx(const std::string& processorType)
{
    return processorType.find("ORMONDx") != std::string::npos || processorType.find("ORMONDX") != std::string::npos;
}

// The package a section line opens, tested in this order; null for none.
std::unique_ptr<CErdBase> CreatePackageForLine(const std::string& line)
{
    // An entry with wholeLine set must equal the line. "DDR_Initialization" is contained in
    // "Vendor_DDR_Initialization", so a containment test would build the plain package for the
    // vendor's section.
    struct Entry {
        const char* text;
        bool wholeLine;
        std::function<std::unique_ptr<CErdBase>()> make;
    };
    // The first match wins, so a text that contains another one has to stand before it:
    // Usb_Vendor_Request before Usb, Resume_DDR before Resume. Keep to this when adding an entry.
    static const Entry kEntries[] = {
        {"GpioSet", false, [] { return std::make_unique<CGpioSet>(); }},
        {"Usb_Vendor_Request", false, [] { return std::make_unique<CUsbVendorReq>(); }},
        {"Usb", false, [] { return std::make_unique<CUsb>(); }},
        {"Uart", false, [] { return std::make_unique<CUart>(); }},
        {"AutoBind", false, [] { return std::make_unique<CAutoBind>(); }},
        {"Resume_DDR", false, [] { return std::make_unique<CResumeDdr>(); }},
        {"Resume", false, [] { return std::make_unique<CResume>(); }},
        {"TBR_Xfer_Set", false, [] { return std::make_unique<CTBRXferSet>(); }},
        // The version-2 section contains the name of the first version.
        {"Escape_SequenceV2", false, [] { return std::make_unique<CEscapeSeqV2>(); }},
        {"Escape_Sequence", false, [] { return std::make_unique<CEscapeSeq>(); }},
        {"Core_Reset", false, [] { return std::make_unique<CCoreReset>(); }},
        {"BBMT", false, [] { return std::make_unique<CBbmt>(); }},
        {"Consumer_ID", false, [] { return std::make_unique<CConsumerID>(); }},
        {"DDR_Initialization", true, [] { return std::make_unique<CDDRInitialization>(); }},
        {"Vendor_DDR_Initialization", true, [] { return std::make_unique<CVendorDDRInitialization>(); }},
        {"GPP", false, [] { return std::make_unique<CGPPInitialization>(); }},
        {"TZ_Initialization", false, [] { return std::make_unique<CTzInitialization>(); }},
        {"TZ_Operations", false, [] { return std::make_unique<CTzOperations>(); }},
        {"Image_Maps", false, [] { return std::make_unique<CImageMaps>(); }},
    };
    for (const Entry& entry : kEntries) {
        if (entry.wholeLine ? line == entry.text : Contains(line, entry.text))
            return entry.make();
    }
    // ParseBlfSection skips a line that opens no package and reads on.
    return nullptr;
}

// Both texts are needed, since "End_Extended_Reserved_Data" does not contain "End_Reserved_Data".
bool IsContainerEnd(const std::string& line)
{
    return Contains(line, "End_Reserved_Data") || Contains(line, "End_Extended_Reserved_Data");
}

// Classes that read their own section; the others hold defaults only.
bool ReadsOwnText(int type)
{
    // A class whose ParseText consumes its section up to the end line has to be listed here.
    // Otherwise ParseBlfSection would go on looking for that end line after it was read, and would
    // swallow the sections that follow.
    switch (static_cast<ErdPackageType>(type)) {
    case ErdPackageType::ConsumerID:
    case ErdPackageType::GPPInitialization:
    case ErdPackageType::DDRInitialization:
    case ErdPackageType::VendorDDRInitialization:
    case ErdPackageType::ImageMaps:
        return true;
    default:
        return false;
    }
}

// End and Failed are kept apart because the end of the file still lets ParseBlfSection succeed,
// while Failed makes it return false.
enum class Read { Line, End, Failed };

// Reads one line and turns the library's status into Read. A line that is too long is reported
// here with the file's name, so the callers have only to stop.
Read Next(std::istream& in, std::string& line, const std::string& file)
{
    switch (CTimLib::ReadNextLine(in, line)) {
    case CTimLib::LineStatus::Ok:
        return Read::Line;
    case CTimLib::LineStatus::End:
        return Read::End;
    case CTimLib::LineStatus::TooLong:
        break;
    }
    CTimLib::ReportTooLongLine(line, file);
    return Read::Failed;
}

// One "name = value" line per record, between the section's two lines.
bool AppendCoreList(std::string& text, const CExtendedReservedData& erd, const WrittenList& entry, bool oldFormat)
{
    // The member access binds tighter than the pointer-to-member operator, so entry.list is taken
    // first and then applied to erd.
    const CoreList& records = erd.*entry.list;
    // An empty list leaves no trace in the text, not even its two section lines, and counts as
    // success.
    if (records.empty())
        return true;
    const RegisterNames& names = erd.*entry.names;
    // For the DDR timing list this gives "DDR_Timing" in the current format and "DDR Timing:" in
    // the old one.
    text += oldFormat ? std::string(entry.oldTitle) + ":\n" : std::string(entry.section) + "\n";
    for (const CoreRecord& record : records) {
        const std::string* name = CExtendedReservedData::FindRegisterName(names, record.FieldIndex);
        // A register without a name has no line that ParseRegisterLine could read back, so the
        // whole output is refused. The text may already hold part of the section by then; both
        // writers return before passing it to their stream.
        if (!name) {
            PrintErrorLog("Error: register %u of %s has no name for processor type %s\n", record.FieldIndex,
                          entry.section, erd.ProcessorType.c_str());
            return false;
        }
        text += *name + (oldFormat ? ":" : " = ") + CTimLib::ToHex32String(record.Value) + "\n";
    }
    text += oldFormat ? "End " + std::string(entry.oldTitle) + ":\n" : "End_" + std::string(entry.section) + "\n";
    return true;
}

// Changes the first underscore only: "Image_Maps" becomes "Image Maps", but "End_Image_Maps"
// becomes "End Image_Maps".
std::string FirstUnderscoreToBlank(std::string name)
{
    const size_t underscore = name.find('_');
    if (underscore != std::string::npos)
        name[underscore] = ' ';
    return name;
}

}  // namespace

// Looks for a register name at the very start of the line and gives back its position in the table
// with the number after it. On success the line is cleared; on false it keeps its text, which
// ParseBlfSection then tests for the section's end.
bool CExtendedReservedData::ParseRegisterLine(std::string& line, const RegisterNames& names, uint32_t& index,
                                              uint32_t& value)
{
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        // An empty name is a gap in the table and matches nothing. The line must be longer than
        // the name, which also makes the access to the character after it valid.
        if (name.empty() || line.size() <= name.size() || line.compare(0, name.size(), name) != 0)
            continue;
        // The name has to end here, or a short name would take the line of a longer one. With the
        // names AB and ABC, the line "ABC = 5" has a C after AB, so the loop goes on to ABC.
        const char next = line[name.size()];
        if (next != '=' && next != ' ' && next != '\t')
            continue;
        // A name without a readable number makes no record; the remaining names are still tried.
        if (!GetNumberAfterKey(line, name, value))
            continue;
        index = static_cast<uint32_t>(i);
        line.clear();
        return true;
    }
    return false;
}

// The section line has already been taken from the stream, so it is passed along with it.
bool CExtendedReservedData::ParsePackage(std::istream& in, const std::string& sectionLine, CErdBase& package)
{
    return package.ParseText(in, sectionLine);
}

namespace {

// The section reader's own lines, quiet while the library's log is.
void SectionLine(const char* text)
{
    if (!ScopedLogSilence::Active())
        std::puts(text);
}

}  // namespace

// The outer loop looks for the section header, the inner one reads the section's contents, and r
// carries the status of the last read out of both. A file without the header succeeds and adds
// nothing. Records and packages stored before a failure stay in the object.
bool CExtendedReservedData::ParseBlfSection(const std::string& blfPath)
{
    SectionLine("Parsing ExtendedReservedData");
    std::ifstream in;
    // A path that is no readable regular file is never opened, so the test below covers it
    // together with a failed open.
    if (IsReadableRegularFile(blfPath))
        in.open(blfPath);
    if (!in.is_open() || !in) {
        SectionLine("\nOpen blf file failed");
        return false;
    }

    std::string line;
    Read r;
    while ((r = Next(in, line, blfPath)) == Read::Line) {
        if (!Contains(line, "[Extended_Reserved_Data]"))
            continue;
        while ((r = Next(in, line, blfPath)) == Read::Line) {
            // The section ends at its own end line too, so that lines after
            // it never turn into records or packages.
            if (IsContainerEnd(line))
                break;

            const CoreSection* core = nullptr;
            // Register sections are tested before packages, and the first entry contained in the
            // line wins.
            for (const CoreSection& entry : kReadOrder) {
                if (Contains(line, entry.section)) {
                    core = &entry;
                    break;
                }
            }
            if (core) {
                // DDR_Custom has two name tables and two adders. The choice is made before its
                // lines are read, so ProcessorType must be set before this method is called.
                const bool ormondx = std::string(core->section) == "DDR_Custom" && IsOrmondx(ProcessorType);
                const RegisterNames& names = ormondx ? OrmondxDdrCustomNames : this->*core->names;
                const Adder add = ormondx ? &CExtendedReservedData::AddOrmondxDdrCustomRecord : core->add;
                // Each line is tried as a register first, so a register whose name contains the
                // section's text is still stored and does not end the section. A line that is
                // neither a register nor holds that text is ignored.
                while ((r = Next(in, line, blfPath)) == Read::Line) {
                    CoreRecord record;
                    if (ParseRegisterLine(line, names, record.FieldIndex, record.Value))
                        (this->*add)(record);
                    else if (Contains(line, core->section))
                        break;
                }
                // The file ended or a line was too long inside the section; the test of r after
                // the loops tells the two apart.
                if (r != Read::Line)
                    break;
                continue;
            }

            std::unique_ptr<CErdBase> package = CreatePackageForLine(line);
            if (!package)
                continue;
            // The failed package is destroyed with its pointer and never reaches a list.
            if (!ParsePackage(in, line, *package))
                return false;
            bool containerEnded = false;
            // For a class that reads its own text, r is still Line from the section line, so the
            // checks below let the loop continue.
            if (!ReadsOwnText(package->GetErdType())) {
                // The section's lines hold nothing this class reads; its
                // end line would otherwise open a second package. A section
                // without its end line stops at the container's end, so the
                // packages after the container are never skipped.
                const std::string& endName = package->GetEndSectionName();
                while ((r = Next(in, line, blfPath)) == Read::Line && !Contains(line, endName.c_str())) {
                    if (IsContainerEnd(line)) {
                        containerEnded = true;
                        break;
                    }
                }
            }
            // Consumer ids get a list of their own, which the writers put out before the other
            // packages. Calling release hands the ownership to that list.
            if (dynamic_cast<CConsumerID*>(package.get()))
                ConsumerIds.emplace_back(static_cast<CConsumerID*>(package.release()));  // checked above
            else
                Packages.push_back(std::move(package));
            // The package is stored before this check, so it stays in its list even when skipping
            // its lines failed.
            if (r == Read::Failed)
                return false;
            if (r == Read::End || containerEnded)
                break;
        }
        // A status of Line here means that the container's end line was found. The outer loop then
        // searches on, and a further header would add to the same lists.
        if (r != Read::Line)
            break;
    }
    if (r == Read::Failed)
        return false;
    SectionLine("\ncomplete to parse ExtendedReservedData");
    return true;
}

// Writes the register lists first, then the consumer ids, then the other packages. False means
// either that there is nothing to write or that something could not be written; only the second
// case logs an error here.
bool CExtendedReservedData::WriteBlfText(std::ostream& out, int flag) const
{
    bool any = !Packages.empty() || !ConsumerIds.empty();
    for (const WrittenList& entry : kCurrentOrder)
        any = any || !(this->*entry.list).empty();
    if (!any)
        return false;

    // Everything is formatted first, so that a record or package that cannot
    // be written leaves the stream untouched.
    std::string text = "[Extended_Reserved_Data]\n";
    for (const WrittenList& entry : kCurrentOrder) {
        if (!AppendCoreList(text, *this, entry, false))
            return false;
    }
    std::ostringstream packages;
    for (const auto& consumer : ConsumerIds) {
        if (!consumer->WriteText(packages, 0)) {
            PrintErrorLog("Error: a %s section cannot be written as BLF text\n", consumer->GetSectionName().c_str());
            return false;
        }
    }
    for (const auto& package : Packages) {
        // Only the image maps receive the caller's flag, which decides whether their stored enable
        // values are written.
        const int packageFlag = package->GetErdType() == static_cast<int>(ErdPackageType::ImageMaps) ? flag : 0;
        if (!package->WriteText(packages, packageFlag)) {
            PrintErrorLog("Error: a %s section cannot be written as BLF text\n", package->GetSectionName().c_str());
            return false;
        }
    }
    WriteString(out, text);
    out << packages.str();
    WriteString(out, "End_Extended_Reserved_Data\n");
    return true;
}

// Writes the register lists under their old titles, then the first consumer id only, then two
// section lines for each other package without its contents. As in WriteBlfText, the stream is
// used only after everything has been formatted.
bool CExtendedReservedData::WriteOldFormatText(std::ostream& out) const
{
    bool any = !Packages.empty() || !ConsumerIds.empty();
    for (const WrittenList& entry : kCurrentOrder) {
        // The same exchange is made in the writing loop below, so the test looks at exactly the
        // lists that get written. An object that holds nothing but DdrCustomList records therefore
        // returns false.
        const WrittenList& written = entry.list == &CExtendedReservedData::DdrCustomList ? kOldDdrCustom : entry;
        any = any || !(this->*written.list).empty();
    }
    if (!any)
        return false;

    // This header has blanks where ParseBlfSection looks for underscores, so that reader does not
    // recognise the old format.
    std::string text = "[Extended Reserved Data]\n";
    for (const WrittenList& entry : kCurrentOrder) {
        const WrittenList& written = entry.list == &CExtendedReservedData::DdrCustomList ? kOldDdrCustom : entry;
        if (!AppendCoreList(text, *this, written, true))
            return false;
    }
    std::ostringstream rest;
    // The test for an empty list comes first, because front() needs an element.
    if (!ConsumerIds.empty() && !ConsumerIds.front()->WriteText(rest, 0)) {
        PrintErrorLog("Error: a %s section cannot be written as BLF text\n",
                      ConsumerIds.front()->GetSectionName().c_str());
        return false;
    }
    for (const auto& package : Packages) {
        rest << FirstUnderscoreToBlank(package->GetSectionName()) << '\n'
             << FirstUnderscoreToBlank(package->GetEndSectionName()) << '\n';
    }
    WriteString(out, text);
    out << rest.str();
    WriteString(out, "End Extended Reserved Data:\n");
    return true;
}
