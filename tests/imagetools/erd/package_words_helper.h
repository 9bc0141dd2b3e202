#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagetools/base/tim_lib.h"
#include "imagetools/erd/erd_base.h"
#include "imagetools/erd/reserved_package_data.h"

namespace erdtest {

// The words a TIM writer would pack from a package's value texts.
inline std::vector<uint32_t> Words(const CReservedPackageData& package)
{
    std::vector<uint32_t> words;
    for (const auto& text : package.GetDataList())
        words.push_back(CTimLib::ParseNumber(text));
    return words;
}

struct Packed {
    uint32_t id = 0;
    uint32_t size = 0;       // what the package object reports
    uint32_t returned = 0;   // what ToReservedPackage returned
    std::vector<uint32_t> words;
    std::vector<std::string> names;
};

inline Packed Pack(CErdBase& erd)
{
    CReservedPackageData package;
    Packed packed;
    packed.returned = erd.ToReservedPackage(package);
    packed.id = package.GetPackageId().empty() ? 0 : CTimLib::ParseNumber(package.GetPackageId());
    packed.size = package.GetSize();
    packed.words = Words(package);
    packed.names = package.GetFieldNameList();
    return packed;
}

}  // namespace erdtest
