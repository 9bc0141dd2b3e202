#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/base/tim_lib.h"
#include "imagetools/erd/erd_base.h"
#include "imagetools/erd/reserved_package_data.h"
#include "imagetools/erd/set_packages.h"

// One register setting of a core list: the position of the register's name
// in the name vector of the record's section, and the value.
struct CoreRecord {
    uint32_t FieldIndex = 0;
    uint32_t Value = 0;
};

using CoreList = std::vector<CoreRecord>;
using RegisterNames = std::vector<std::string>;
using ReservedPackageList = std::vector<std::unique_ptr<CReservedPackageData>>;

// The extended reserved data of one TIM: the core register lists, the
// packages and the consumer ids. Records hold register indexes, not names;
// the names come per processor family from the register-name tables, so the
// same record reads and writes under whatever names the processor supplies.
//
// The members are open to the library: the BLF reader fills them, the image
// preparation walks and edits them.
class CExtendedReservedData : public CTimLib {
public:
    explicit CExtendedReservedData(const std::string& processorType = std::string());
    CExtendedReservedData(const CExtendedReservedData& other);
    // Strongly exception-safe: a copy that fails leaves this one as it was.
    CExtendedReservedData& operator=(const CExtendedReservedData& other);
    void Swap(CExtendedReservedData& other) noexcept;
    ~CExtendedReservedData() override;

    bool IsChanged() const { return Changed; }
    void SetChanged(bool changed) { Changed = changed; }
    bool IsImageMapsChanged() const { return ImageMapsChanged; }
    void SetImageMapsChanged(bool changed) { ImageMapsChanged = changed; }

    const std::string& GetProcessorType() const { return ProcessorType; }
    // Stores the text and reloads the register names for it.
    bool SetProcessorType(const std::string& processorType);
    // Reloads the eleven name vectors for the processor family of the text
    // (compared without regard to case). False, with every vector empty, for
    // a processor type without register names.
    bool LoadRegisterNames(const std::string& processorType);

    void AddClockEnableRecord(CoreRecord record);
    void AddDdrGeometryRecord(CoreRecord record);
    void AddDdrTimingRecord(CoreRecord record);
    void AddDdrCustomRecord(CoreRecord record);
    void AddOrmondxDdrCustomRecord(CoreRecord record);
    void AddFrequencyRecord(CoreRecord record);
    void AddVoltagesRecord(CoreRecord record);
    void AddMemoryControlRecord(CoreRecord record);
    void AddTrustZoneRecord(CoreRecord record);
    void AddTrustZoneRegidRecord(CoreRecord record);
    void AddOpDivRecord(CoreRecord record);
    void AddOpModeRecord(CoreRecord record);

    // Bytes of every package that BuildReservedPackages makes.
    uint32_t GetSize() const;
    // Appends one new package per core list, one for the consumer ids and
    // one per package to `packages`; returns their byte total. With `flag`
    // set, image maps carry 512-byte block numbers in place of flash byte
    // addresses (the container's own maps keep their addresses).
    uint32_t BuildReservedPackages(ReservedPackageList& packages, int flag);
    // One core package: id, then index and value words per record.
    uint32_t AddCorePackage(const std::string& packageId, const CoreList& records, ReservedPackageList& packages);

    // Removes the first GPP initialization package and its PID from every
    // consumer id; returns the bytes removed.
    uint32_t RemoveGppPackage();
    // Drops every record, package and consumer id.
    void DiscardPackages();
    // DiscardPackages, and drops the register names too.
    void DiscardAll();

    // The register name at `index` of `names`, or null when the index lies
    // beyond the names loaded now (records read under another processor
    // type): text writers must check rather than trust a stored index.
    static const std::string* FindRegisterName(const RegisterNames& names, uint32_t index);

    // BLF text of the section "[Extended_Reserved_Data]" (extended_reserved_data_text.cpp).
    // Reads every such section of the file into the container, adding to what
    // it holds; false when the file cannot be read or a package's text is bad.
    bool ParseBlfSection(const std::string& blfPath);
    bool ParsePackage(std::istream& in, const std::string& sectionLine, CErdBase& package);
    // True, with the index of the register name in `names` and the value,
    // when the line sets a register of that list; the line is then cleared.
    static bool ParseRegisterLine(std::string& line, const RegisterNames& names, uint32_t& index, uint32_t& value);
    // The current format; `flag` goes to image-maps packages only. False,
    // with nothing written, when there is nothing to write or a record or
    // package cannot be written as text that reads back.
    bool WriteBlfText(std::ostream& out, int flag) const;
    // The old format ("[Extended Reserved Data]", name:value lines).
    bool WriteOldFormatText(std::ostream& out) const;

    RegisterNames ClockNames;
    RegisterNames DdrCustomNames;
    RegisterNames OrmondxDdrCustomNames;
    RegisterNames FrequencyNames;
    RegisterNames SdramSpecNames;
    RegisterNames VoltageNames;
    RegisterNames MemoryControlNames;
    RegisterNames TrustZoneNames;
    RegisterNames TrustZoneRegidNames;
    RegisterNames OpDivNames;
    RegisterNames OpModeNames;

    CoreList ClockEnableList;
    CoreList DdrGeometryList;
    CoreList DdrTimingList;
    CoreList DdrCustomList;
    CoreList OrmondxDdrCustomList;
    CoreList FrequencyList;
    CoreList VoltagesList;
    CoreList MemoryControlList;
    CoreList TrustZoneList;
    CoreList TrustZoneRegidList;
    CoreList OpDivList;
    CoreList OpModeList;

    std::vector<std::unique_ptr<CErdBase>> Packages;
    bool Changed = false;
    bool ImageMapsChanged = false;
    std::string ProcessorType;
    std::vector<std::unique_ptr<CConsumerID>> ConsumerIds;

private:
    void ClearNames();
    void CopyFrom(const CExtendedReservedData& other);
};
