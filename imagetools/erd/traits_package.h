#pragma once

// The part a package class takes from a traits struct of constants: its type
// code (kType), its field names (kFields) and its section names (kSection,
// kEnd). The single-record packages and the GPIO, transfer and AP-info sets
// build on it.

#include <array>
#include <cstddef>
#include <string>

#include "imagetools/erd/erd_base.h"
#include "imagetools/erd/reserved_package_data.h"

namespace erd_traits {

template <size_t N>
using Names = std::array<const char*, N>;

template <class Traits>
class Package : public CErdBase {
public:
    Package() : CErdBase(Traits::kType, static_cast<unsigned>(Traits::kFields.size()))
    {
        for (size_t i = 0; i < Traits::kFields.size(); ++i)
            m_fieldNames[i] = Traits::kFields[i];
    }
    Package(const Package&) = default;

    Package& operator=(const Package& other)
    {
        if (&other != this)
            CErdBase::operator=(other);
        return *this;
    }

    const std::string& GetSectionName() const override
    {
        static const std::string name(Traits::kSection);
        return name;
    }

    const std::string& GetEndSectionName() const override
    {
        static const std::string name(Traits::kEnd);
        return name;
    }

protected:
    // Appends every field value under its field name.
    void AddFields(CReservedPackageData& package) const
    {
        for (size_t i = 0; i < m_fieldValues.size(); ++i)
            package.AddData(m_fieldValues[i], m_fieldNames[i]);
    }
};

}  // namespace erd_traits
