// The PHY parameter tables ("PHY_REG.txt", "AGC_TAB.txt", "RadioA.txt" ...
// in the "Data" folder beside the program): one register and its value a
// line, both "0x" and hex, written to the chip as they stand.
#pragma once

#include <filesystem>
#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace general {

struct PhyEntry {
    std::string offset;  // 1 to 8 hex digits, without "0x"
    std::string value;
};

// Reads entries until the end or the "ffff" offset that ends a table. Lines
// that are no entry are skipped; a field that is not 1-8 hex digits after
// "0x" is skipped with a trace line, so no other text reaches the device.
// `entry` is called for each entry in file order.
void ReadPhyTable(std::istream& file, const std::function<void(const PhyEntry&)>& entry);

struct PhyTableRow {
    const char* file;
    int checkBox;
    int kind;  // 0 baseband, 1 RF
    int path;  // RF path
};
// The six tables in load order.
const std::vector<PhyTableRow>& PhyTables();
// Register kind (0 baseband, 1 RF) and RF path by the file's name.
std::pair<int, int> PhyTableKind(const std::filesystem::path& file);

}  // namespace general
