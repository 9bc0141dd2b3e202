/*
 * Fills the name lists of a CExtendedReservedData with the register and field names of one chip
 * family, or with placeholders. Each constructor does all its work at once: it clears the lists it
 * is responsible for, then assigns fixed arrays or repeated text to them. Lists it does not
 * mention keep what they held, so when several constructors run on the same object, the last one
 * to touch a list decides its content. Names keep the order of their arrays.
 */
#include "imagetools/erd/register_names.h"

#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "imagetools/erd/extended_reserved_data.h"

namespace {

// CSLK3RegisterNames uses this array as well, through FillSlk2Common, so the names keep their SLK2
// prefix there. The same goes for the frequency and SDRAM register arrays.
const char* const kSlk2Clock[] = {"SLK2_CLOCK_ID_MCU", "SLK2_CLOCK_ID_I2C"};
const char* const kSlk2Frequency[] = {"SLK2_FREQ_ID_MCU"};
// These names carry no family prefix and go into TrustZoneNames for both SLK2 and SLK3. The
// prefixed arrays below go into a separate list, TrustZoneRegidNames.
const char* const kTrustZone[] = {
    "TZLOCK_ID",       "TZCS0_RANGE0_ID", "TZCS0_RANGE1_ID", "TZCS0_RANGE2_ID", "TZCS0_RANGE3_ID",
    "TZCS0_PERMR0_ID", "TZCS0_PERMR1_ID", "TZCS0_PERMR2_ID", "TZCS0_PERMR3_ID", "TZCS0_PERMRU_ID"};
const char* const kSlk2TrustZoneRegions[] = {"SLK2_TZSELECT_ID", "SLK2_TZRANGE0_ID", "SLK2_TZRANGE1_ID",
                                             "SLK2_TZPERMISSION_ID"};
// Same four names in the same order as the SLK2 array, with only the prefix changed. This is the
// one list in which the two families differ.
const char* const kSlk3TrustZoneRegions[] = {"SLK3_TZSELECT_ID", "SLK3_TZRANGE0_ID", "SLK3_TZRANGE1_ID",
                                             "SLK3_TZPERMISSION_ID"};
const char* const kKefirClock[] = {"KEFIR_CLOCK_ID_MCU", "KEFIR_CLOCK_ID_I2C"};
const char* const kKefirFrequency[] = {"KEFIR_FREQ_ID_MCU"};
// Not tied to a family: CSdramSpecNames loads it together with the SDRAM specification names.
const char* const kMemoryControl[] = {"CMCC_CONFIG_ENA_ID", "CMCC_MEMTEST_ENA_ID", "CMCC_CONSUMER_ID"};
// The order is not numeric: SLK2_SDRCFGREG2_ID comes after SLK2_SDRADCREG_ID, far behind
// SLK2_SDRCFGREG1_ID. A name's position here becomes its index in DdrCustomNames, so sorting the
// array or inserting in the middle would shift the names that follow.
const char* const kSlk2SdramRegisters[] = {
    "SLK2_SDRCFGREG0_ID", "SLK2_SDRCFGREG1_ID", "SLK2_SDRTMGREG1_ID", "SLK2_SDRTMGREG2_ID",
    "SLK2_SDRTMGREG3_ID", "SLK2_SDRTMGREG4_ID", "SLK2_SDRTMGREG5_ID", "SLK2_SDRCTLREG1_ID",
    "SLK2_SDRCTLREG2_ID", "SLK2_SDRCTLREG3_ID", "SLK2_SDRCTLREG4_ID", "SLK2_SDRCTLREG5_ID",
    "SLK2_SDRCTLREG6_ID", "SLK2_SDRCTLREG7_ID", "SLK2_MCBSLFSTCTRLREG1_ID", "SLK2_PHYCTLREG3_ID",
    "SLK2_PHYCTLREG7_ID", "SLK2_PHYCTLREG8_ID", "SLK2_PHYCTLREG9_ID", "SLK2_PHYCTLREG11_ID",
    "SLK2_PHYCTLREG13_ID", "SLK2_PHYCTLREG14_ID", "SLK2_DLLCTLREG1_ID", "SLK2_DLLCTLREG2_ID",
    "SLK2_DLLCTLREG3_ID", "SLK2_ADRMAPREG0_ID", "SLK2_ADRMAPREG1_ID", "SLK2_USRCMDREG0_ID",
    "SLK2_SDRADCREG_ID", "SLK2_SDRCFGREG2_ID", "SLK2_SDRCFGREG3_ID", "SLK2_SDRCFGREG4_ID",
    "SLK2_SDRCFGREG5_ID", "SLK2_SDRCFGREG6_ID", "SLK2_SDRCFGREG7_ID", "SLK2_SDRTMGREG6_ID",
    "SLK2_SDRCTLREG8_ID", "SLK2_SDRCTLREG11_ID", "SLK2_SDRCTLREG13_ID", "SLK2_SDRCTLREG14_ID",
    "SLK2_MCBCNTRLREG4_ID", "SLK2_MCBSLFSTSELREG_ID", "SLK2_MCBSLFSTCTRLREG0_ID",
    "SLK2_MCBSLFSTCTRLREG2_ID", "SLK2_MCBSLFSTCTRLREG3_ID", "SLK2_PHYCTLREG10_ID",
    "SLK2_PHYCTLREG12_ID", "SLK2_PHYCTLREG15_ID", "SLK2_DLLCTLREG4_ID", "SLK2_DLLCTLREG5_ID",
    "SLK2_ADRMAPREG2_ID", "SLK2_ADRMAPREG3_ID", "SLK2_USRCMDREG1_ID", "SLK2_CMWRPROTREG_ID",
    "SLK2_PHYCTLTEST_ID", "SLK2_DRAMSTATUS_ID", "SLK2_ERRORSTATUS_ID", "SLK2_SYS_ID",
    "SLK2_EXCLMONCTRL_ID", "SLK2_MODERDDATA_ID", "SLK2_TESTMODE0_ID", "SLK2_TESTMODE1_ID",
    "SLK2_REGTBLCTRL0_ID", "SLK2_REGTBLDATA0_ID", "SLK2_REGTBLDATA1_ID", "SLK2_ERROR_IDREG_ID",
    "SLK2_ERROR_ADDRREG_ID", "SLK2_OPDELAY_ID", "SLK2_OPREAD_ID",
};
// Ordered differently from the SLK2 array, so an index into one does not carry over to the other.
// For example, the SLK2 array ends with OPDELAY and OPREAD, while here further registers follow
// them.
const char* const kKefirSdramRegisters[] = {
    "KEFIR_SDRREVREG_ID", "KEFIR_SDRADCREG_ID", "KEFIR_SDRCFGREG0_ID", "KEFIR_SDRCFGREG1_ID",
    "KEFIR_SDRCFGREG2_ID", "KEFIR_SDRTMGREG1_ID", "KEFIR_SDRTMGREG2_ID", "KEFIR_SDRTMGREG3_ID",
    "KEFIR_SDRTMGREG4_ID", "KEFIR_SDRTMGREG5_ID", "KEFIR_SDRCTLREG1_ID", "KEFIR_SDRCTLREG2_ID",
    "KEFIR_SDRCTLREG3_ID", "KEFIR_SDRCTLREG4_ID", "KEFIR_SDRCTLREG5_ID", "KEFIR_SDRCTLREG14_ID",
    "KEFIR_SDRPADREG_ID", "KEFIR_ADRMAPREG0_ID", "KEFIR_ADRMAPREG1_ID", "KEFIR_ADRMAPREG2_ID",
    "KEFIR_USRCMDREG0_ID", "KEFIR_SDRSTAREG_ID", "KEFIR_PHYCTLREG3_ID", "KEFIR_PHYCTLREG7_ID",
    "KEFIR_PHYCTLREG8_ID", "KEFIR_PHYCTLREG9_ID", "KEFIR_PHYCTLREG10_ID", "KEFIR_PHYCTLREG13_ID",
    "KEFIR_PHYCTLREG14_ID", "KEFIR_DLLCTLREG1_ID", "KEFIR_DLLCTLREG2_ID", "KEFIR_DLLCTLREG3_ID",
    "KEFIR_MCBCTLREG1_ID", "KEFIR_MCBCTLREG2_ID", "KEFIR_MCBCTLREG3_ID", "KEFIR_MCBCTLREG4_ID",
    "KEFIR_OPDELAY_ID", "KEFIR_OPREAD_ID", "KEFIR_SDRTMGREG6_ID", "KEFIR_SDRCTLREG6_ID",
    "KEFIR_SDRCTLREG7_ID", "KEFIR_SDRCTLREG8_ID", "KEFIR_SDRCTLREG11_ID", "KEFIR_SDRCTLREG13_ID",
    "KEFIR_USRCMDREG1_ID", "KEFIR_PHYCTLREG11_ID", "KEFIR_PHYCTLREG12_ID", "KEFIR_MCBCTLREG5_ID",
    "KEFIR_MCBSLFST_SEL_ID",
};
// Some names begin with another whole name, such as SDRAM_S_tCK_Hz with SDRAM_S_tCK, or
// SDRAM_S_tDSb with SDRAM_S_tDS. A search in this list therefore has to compare whole names.
const char* const kSdramSpec[] = {
    "SDRAM_S_tCK_Hz", "SDRAM_S_rCK_Hz", "SDRAM_S_CL", "SDRAM_S_tCK", "SDRAM_S_tDQSCK",
    "SDRAM_S_tRPRE", "SDRAM_S_tRPST", "SDRAM_S_tLZ1", "SDRAM_S_tLZDQS", "SDRAM_S_tDQSS",
    "SDRAM_S_tDQSH", "SDRAM_S_tDQSL", "SDRAM_S_tDSS", "SDRAM_S_tDSH", "SDRAM_S_tWPRES",
    "SDRAM_S_tWPRE", "SDRAM_S_tWPST", "SDRAM_S_tWCDQSDX", "SDRAM_S_tAC", "SDRAM_S_tDQSQ",
    "SDRAM_S_tQHS", "SDRAM_S_tQH", "SDRAM_S_tHZ", "SDRAM_S_tLZ2", "SDRAM_S_tLZDQ", "SDRAM_S_tDVW",
    "SDRAM_S_tDS", "SDRAM_S_tDH", "SDRAM_S_tDSb", "SDRAM_S_tDHb", "SDRAM_S_tDSa", "SDRAM_S_tDHa",
    "SDRAM_S_tDIPW", "SDRAM_S_tIS", "SDRAM_S_tIH", "SDRAM_S_tISb", "SDRAM_S_tIHb", "SDRAM_S_tISa",
    "SDRAM_S_tIHa", "SDRAM_S_tIPW", "SDRAM_S_tRC", "SDRAM_S_tRCD", "SDRAM_S_tRAS", "SDRAM_S_tRP",
    "SDRAM_S_tRPA", "SDRAM_S_tRRD", "SDRAM_S_tFAW", "SDRAM_S_tRTP", "SDRAM_S_tCCD", "SDRAM_S_tWR",
    "SDRAM_S_tDAL", "SDRAM_S_tWTR", "SDRAM_S_tMRD", "SDRAM_S_tRFC", "SDRAM_S_tREFI",
    "SDRAM_S_tDELAY", "SDRAM_S_tXSNR", "SDRAM_S_tXSRD", "SDRAM_S_tISXR", "SDRAM_S_tXARD",
    "SDRAM_S_tXARDS", "SDRAM_S_tXP", "SDRAM_S_tCKE", "SDRAM_S_tANPD", "SDRAM_S_tAXPD",
    "SDRAM_S_tAOND", "SDRAM_S_tAOFD", "SDRAM_S_tAON", "SDRAM_S_tAOF", "SDRAM_S_tAONPD",
    "SDRAM_S_tAOFPD", "SDRAM_S_tMOD", "SDRAM_S_tOIT", "SDRAM_S_NUMBANKS", "SDRAM_S_NUMROWS",
    "SDRAM_S_NUMCOLUMNS", "SDRAM_S_MEGABYTES", "SDRAM_S_BURSTTYPE", "SDRAM_S_BURSTLEN",
    "SDRAM_S_SDRTYPE", "SDRAM_S_DATAWIDTH",
};

// The text is used exactly as it stands, since the preprocessor does not expand macros inside a
// string literal.
constexpr const char* kPlaceholder = "STRINGIZE(field_enum)";

// N is deduced from the array, so a name added to an array is picked up without changing a count.
// assign replaces the old content, so filling twice leaves no duplicates.
template <size_t N>
void Fill(RegisterNames& names, const char* const (&list)[N])
{
    names.assign(std::begin(list), std::end(list));
}

void FillPlaceholders(RegisterNames& names, size_t count)
{
    names.assign(count, kPlaceholder);
}

// Takes pointers because an initializer_list cannot hold references, and copies of the lists would
// leave the originals filled.
void Empty(std::initializer_list<RegisterNames*> vectors)
{
    for (RegisterNames* names : vectors)
        names->clear();
}

// Does the part that SLK2 and SLK3 share. VoltageNames is cleared and stays empty, and
// TrustZoneRegidNames is cleared for the caller to fill.
void FillSlk2Common(CExtendedReservedData& erd)
{
    Empty({&erd.ClockNames, &erd.FrequencyNames, &erd.DdrCustomNames, &erd.VoltageNames, &erd.TrustZoneNames,
           &erd.TrustZoneRegidNames});
    Fill(erd.ClockNames, kSlk2Clock);
    Fill(erd.FrequencyNames, kSlk2Frequency);
    Fill(erd.DdrCustomNames, kSlk2SdramRegisters);
    Fill(erd.TrustZoneNames, kTrustZone);
}

}  // namespace

CSLK2RegisterNames::CSLK2RegisterNames(CExtendedReservedData& erd) : Family(erd)
{
    FillSlk2Common(m_erd);
    // Must come after FillSlk2Common, which clears this list.
    Fill(m_erd.TrustZoneRegidNames, kSlk2TrustZoneRegions);
}

CSLK3RegisterNames::CSLK3RegisterNames(CExtendedReservedData& erd) : Family(erd)
{
    FillSlk2Common(m_erd);
    Fill(m_erd.TrustZoneRegidNames, kSlk3TrustZoneRegions);
}

// The SDRAM registers go into OrmondxDdrCustomNames here. DdrCustomNames and the two TrustZone
// lists are not touched, so names placed there earlier remain.
CKEFIRRegisterNames::CKEFIRRegisterNames(CExtendedReservedData& erd) : Family(erd)
{
    Empty({&m_erd.ClockNames, &m_erd.FrequencyNames, &m_erd.OrmondxDdrCustomNames, &m_erd.VoltageNames});
    Fill(m_erd.ClockNames, kKefirClock);
    Fill(m_erd.FrequencyNames, kKefirFrequency);
    Fill(m_erd.OrmondxDdrCustomNames, kKefirSdramRegisters);
}

// No other constructor here touches these two lists, so this one can be combined with any of the
// families in either order.
CSdramSpecNames::CSdramSpecNames(CExtendedReservedData& erd) : Family(erd)
{
    Empty({&m_erd.SdramSpecNames, &m_erd.MemoryControlNames});
    Fill(m_erd.SdramSpecNames, kSdramSpec);
    Fill(m_erd.MemoryControlNames, kMemoryControl);
}

// Gives the lists a length without real names: every entry holds the same text, so entries can be
// told apart only by index. VoltageNames is left empty.
CPlaceholderRegisterNames::CPlaceholderRegisterNames(CExtendedReservedData& erd) : Family(erd)
{
    Empty({&m_erd.ClockNames, &m_erd.FrequencyNames, &m_erd.DdrCustomNames, &m_erd.VoltageNames,
           &m_erd.OpDivNames, &m_erd.OpModeNames});
    // The counts are written out and not taken from the arrays above, so a change to an array does
    // not carry over. Two clocks and one frequency match the sizes of the SLK2 and KEFIR arrays.
    FillPlaceholders(m_erd.ClockNames, 2);
    FillPlaceholders(m_erd.FrequencyNames, 1);
    FillPlaceholders(m_erd.DdrCustomNames, 49);
    FillPlaceholders(m_erd.OpDivNames, 14);
    FillPlaceholders(m_erd.OpModeNames, 17);
}
