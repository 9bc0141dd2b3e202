#include "imagetools/base/tim_definitions.h"

const TimDefinitions::DdrVendor* TimDefinitions::FindDdrVendor(uint32_t id)
{
    for (const DdrVendor& vendor : DdrVendorTable) {
        if (vendor.id == id)
            return &vendor;
    }
    return nullptr;
}

std::string TimDefinitions::HashIdToName(uint32_t id)
{
    for (const HashAlgorithm& algorithm : HashAlgorithmTable) {
        if (algorithm.id == id)
            return algorithm.name;
    }
    return "";
}
