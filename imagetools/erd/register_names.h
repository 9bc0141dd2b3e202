#pragma once

class CExtendedReservedData;

// The register-name families. Each constructor empties the name vectors its
// family owns in the given container and fills them with the family's names;
// the position of a name is the register index that records store. Families
// run one after the other overwrite each other's vectors.

// SLK2 clock, frequency, SDRAM and trust-zone names.
class CSLK2RegisterNames {
public:
    explicit CSLK2RegisterNames(CExtendedReservedData& erd);

private:
    CExtendedReservedData& m_erd;
};

// As SLK2, with the SLK3 trust-zone region names.
class CSLK3RegisterNames {
public:
    explicit CSLK3RegisterNames(CExtendedReservedData& erd);

private:
    CExtendedReservedData& m_erd;
};

// KEFIR clock, frequency and SDRAM names (the ORMONDx DDR_Custom list).
class CKEFIRRegisterNames {
public:
    explicit CKEFIRRegisterNames(CExtendedReservedData& erd);

private:
    CExtendedReservedData& m_erd;
};

// SDRAM geometry and timing parameters (DDR_Geometry and DDR_Timing) and memory
// control names.
class CSdramSpecNames {
public:
    explicit CSdramSpecNames(CExtendedReservedData& erd);

private:
    CExtendedReservedData& m_erd;
};

// Processors whose register lists have no names yet: every entry is the
// same placeholder, so every record of those sections reads as index 0.
class CPlaceholderRegisterNames {
public:
    explicit CPlaceholderRegisterNames(CExtendedReservedData& erd);

private:
    CExtendedReservedData& m_erd;
};
