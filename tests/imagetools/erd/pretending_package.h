#pragma once

#include <cstdint>
#include <string>

#include "imagetools/erd/erd_base.h"
#include "imagetools/erd/reserved_package_data.h"

namespace erdtest {

// A package whose type code names a class it is not, with a size of the
// test's choosing: code that trusts the type code to pick a class, or sums
// sizes in a signed int, shows it. Copying it through the factories fails
// (the factory's checked cast throws).
class PretendingPackage : public CErdBase {
public:
    PretendingPackage(ErdPackageType type, uint32_t size) : CErdBase(type, 0), m_size(size) {}
    uint32_t GetSize() const override { return m_size; }
    const std::string& GetSectionName() const override { return m_name; }
    const std::string& GetEndSectionName() const override { return m_name; }
    uint32_t ToReservedPackage(CReservedPackageData&) override { return m_size; }

private:
    uint32_t m_size;
    std::string m_name = "Pretending";
};

}  // namespace erdtest
