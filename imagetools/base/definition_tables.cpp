/*
 * Serves both name sets from the same TimDefinitions tables: a process-wide switch decides how
 * many leading codes have names, and the legacy set redirects one flash code.
 */
#include "imagetools/base/definition_tables.h"

#include <atomic>

#include "imagetools/base/tim_definitions.h"

namespace {

std::atomic<DefinitionTableSet> g_selected{DefinitionTableSet::Current};

constexpr size_t kCurrentPlatformNames = 25;
constexpr size_t kLegacyPlatformNames = 18;
constexpr size_t kLegacyFlashNames = 23;
// In 4.9.0.1 SPI NAND follows BOOTSPI_FLASH directly: the four unknown
// subtypes and the QSPI types came later.
constexpr size_t kLegacySpiNandCode = 22;
constexpr size_t kCurrentSpiNandCode = 26;

// Lookups return a reference to this for a code out of range, so it must outlive every call.
const std::string kNoName;

bool Legacy()
{
    return g_selected.load() == DefinitionTableSet::Legacy4901;
}

}  // namespace

void SelectDefinitionTables(DefinitionTableSet set)
{
    g_selected.store(set);
}

DefinitionTableSet SelectedDefinitionTables()
{
    return g_selected.load();
}

size_t PlatformTypeNameCount()
{
    return Legacy() ? kLegacyPlatformNames : kCurrentPlatformNames;
}

const std::string& PlatformTypeName(size_t code)
{
    // Code 20 has an entry in the current set but gives "" in the legacy one.
    return code < PlatformTypeNameCount() ? TimDefinitions::PlatformTypeNameTable[code] : kNoName;
}

size_t FlashTypeNameCount()
{
    return Legacy() ? kLegacyFlashNames : TimDefinitions::FlashTypeNameTable.size();
}

const std::string& FlashTypeName(size_t code)
{
    if (code >= FlashTypeNameCount())
        return kNoName;
    // Legacy code 22 reads table entry 26; codes 0 to 21 read the same entry in both sets.
    if (Legacy() && code == kLegacySpiNandCode)
        return TimDefinitions::FlashTypeNameTable[kCurrentSpiNandCode];
    return TimDefinitions::FlashTypeNameTable[code];
}
