/*
 * Supplies the DDR operation table that the text readers look names up in, copies a vendor package
 * into a plain one, and takes vendor and size out of a PID.
 */
#include "imagetools/erd/ddr_initialization.h"

#include <cstdlib>

#include "imagetools/base/text_utils.h"
#include "imagetools/base/tim_definitions.h"

// Defined here because CDDROperation is still incomplete where the traits are declared.
const std::vector<CDDROperation>& erd_init::DdrTraits::Table()
{
    return CDDROperation::DDROperationTable();
}

const std::vector<CDDROperation>& CDDROperation::DDROperationTable()
{
    static const std::vector<CDDROperation> table = {
        {0, "NOP"},
        {1, "DDR_INIT_ENABLE"},
        {2, "DDR_MEMTEST_ENABLE"},
        {3, "DDR_MEMTEST_START_ADDR"},
        {4, "DDR_MEMTEST_SIZE"},
        {5, "DDR_INIT_LOOP_COUNT"},
        {6, "DDR_IGNORE_INST_TO"},
    };
    return table;
}

bool CDDRInitialization::AssignVendorDdr(const CVendorDDRInitialization& vendor, const std::string& pid)
{
    m_pid = pid;
    m_operations = vendor.GetOperations();
    m_script = vendor.GetScript();
    return true;
}

const std::string& CVendorDDRInitialization::GetSectionName() const
{
    // The prefix makes the number parse as hexadecimal: "0C01" becomes 0x0C01, vendor 0x0C. An
    // unknown vendor leaves just "_DDR_Initialization", and the next call overwrites the returned
    // string.
    if (!ContainsHexPrefix(m_pid))
        m_pid.insert(0, "0x");
    const uint32_t vendorId = (ParseNumberCStr(m_pid.c_str()) >> 8) & 0xFF;
    const TimDefinitions::DdrVendor* vendor = TimDefinitions::FindDdrVendor(vendorId);
    m_sectionName = vendor ? vendor->name : "";
    m_sectionName += "_DDR_Initialization";
    return m_sectionName;
}

bool CVendorDDRInitialization::GetVendorIdAndSize(uint8_t& vendor, uint8_t& size) const
{
    // A PID without hexadecimal digits gives 0 for both results, and the function still returns
    // true.
    const unsigned long value = std::strtoul(m_pid.c_str(), nullptr, 16);
    vendor = static_cast<uint8_t>((value >> 8) & 0xFF);
    size = static_cast<uint8_t>(value & 0xFF);
    return true;
}
