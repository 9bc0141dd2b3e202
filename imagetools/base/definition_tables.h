#pragma once

#include <cstddef>
#include <string>

// The platform-type and flash-type name tables come in two sets: the
// current one (TimDefinitions) and the shorter one of library version
// 4.9.0.1, which programs built against that version select at start. The
// selection is process-wide and made before any work begins.
enum class DefinitionTableSet { Current, Legacy4901 };

void SelectDefinitionTables(DefinitionTableSet set);
DefinitionTableSet SelectedDefinitionTables();

// The number of named codes in the selected set and the name of a code;
// "" for a code past them.
size_t PlatformTypeNameCount();
const std::string& PlatformTypeName(size_t code);
size_t FlashTypeNameCount();
const std::string& FlashTypeName(size_t code);
