#pragma once

class CExtendedReservedData;

// The register-name families. Each constructor empties the name vectors its
// family owns in the given container and fills them with the family's names;
// the position of a name is the register index that records store. Families
// run one after the other overwrite each other's vectors.

namespace erd_names {

// What every family holds: the container whose vectors it fills.
class Family {
protected:
    explicit Family(CExtendedReservedData& erd) : m_erd(erd) {}

    CExtendedReservedData& m_erd;
};

}  // namespace erd_names

// SLK2 clock, frequency, SDRAM and trust-zone names.
class CSLK2RegisterNames : erd_names::Family {
public:
    explicit CSLK2RegisterNames(CExtendedReservedData& erd);
};

// As SLK2, with the SLK3 trust-zone region names.
class CSLK3RegisterNames : erd_names::Family {
public:
    explicit CSLK3RegisterNames(CExtendedReservedData& erd);
};

// KEFIR clock, frequency and SDRAM names (the ORMONDx DDR_Custom list).
class CKEFIRRegisterNames : erd_names::Family {
public:
    explicit CKEFIRRegisterNames(CExtendedReservedData& erd);
};

// SDRAM geometry and timing parameters (DDR_Geometry and DDR_Timing) and memory
// control names.
class CSdramSpecNames : erd_names::Family {
public:
    explicit CSdramSpecNames(CExtendedReservedData& erd);
};

// Processors whose register lists have no names yet: every entry is the
// same placeholder, so every record of those sections reads as index 0.
class CPlaceholderRegisterNames : erd_names::Family {
public:
    explicit CPlaceholderRegisterNames(CExtendedReservedData& erd);
};
