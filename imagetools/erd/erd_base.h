#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/base/tim_lib.h"

class CReservedPackageData;

// Type code of every extended reserved-data package class. The numbers are
// what the editor and the factories exchange, so they never change.
enum class ErdPackageType : int {
    AutoBind = 100,
    EscapeSeq = 101,
    GpioSet = 102,
    Gpio = 103,
    Resume = 104,
    ResumeDdr = 105,
    TBRXferSet = 106,
    Xfer = 107,
    Uart = 108,
    Usb = 109,
    UsbVendorReq = 110,
    ConsumerID = 111,
    GPPInitialization = 112,
    DDRInitialization = 113,
    VendorDDRInitialization = 114,
    Instructions = 115,
    DDROperations = 116,
    GPPOperations = 117,
    CoreReset = 118,
    TzInitialization = 119,
    TzOperations = 120,
    Bbmt = 121,
    ImageMaps = 122,
    ImageMapInfo = 123,
    EscapeSeqV2 = 124,
    CustTransferAPInfoSet = 125,
    CustTransferAPInfo = 126,
};

constexpr int kErdFirstType = static_cast<int>(ErdPackageType::AutoBind);
constexpr int kErdLastType = static_cast<int>(ErdPackageType::CustTransferAPInfo);

// Writes one line of a package's BLF text and its line feed. A line longer
// than the readers accept (CTimLib::kMaxLineLength) would come back cut, so
// it is refused: nothing is written and the result is false. False as well
// when the stream does not take the line.
bool WriteErdLine(std::ostream& out, const std::string& text);

// Common interface of every extended reserved-data package: a type code, a
// fixed number of named fields whose values stay texts until the package is
// packed, an optional BLF section the package reads and writes itself, and
// its words in the TIM's reserved area.
//
// The three field lists always hold exactly GetFieldCount() texts. Callers
// may change the texts through the returned references, never the length.
class CErdBase : public CTimLib {
public:
    CErdBase(int type, unsigned fieldCount);
    CErdBase(ErdPackageType type, unsigned fieldCount)
        : CErdBase(static_cast<int>(type), fieldCount) {}
    CErdBase(const CErdBase& other);
    virtual ~CErdBase();

    // Copies type, count and every field text. Reset runs through the
    // virtual table first, so a class that owns children drops them.
    virtual CErdBase& operator=(const CErdBase& other);

    // Every field gets an empty name, the value "0" and an empty note.
    virtual void Reset();

    // Reads the package's section. `line` is the section's first line,
    // already read; `in` stands after it. False when the text cannot be
    // taken. The base reads nothing.
    virtual bool ParseText(std::istream& in, std::string line);

    // Writes the whole section, from its name line to its end line. The
    // base writes nothing.
    virtual bool WriteText(std::ostream& out, int flag) const;

    // Bytes the package takes in the reserved area; a top-level package
    // counts its id and size words, an embedded one only its own words.
    virtual uint32_t GetSize() const;

    virtual const std::string& GetSectionName() const = 0;
    virtual const std::string& GetEndSectionName() const = 0;

    // A top-level package sets the id and appends one value per word; an
    // embedded one only appends its words. Returns GetSize().
    virtual uint32_t ToReservedPackage(CReservedPackageData& package) = 0;

    int GetErdType() const { return m_type; }
    unsigned GetFieldCount() const { return m_fieldCount; }
    std::vector<std::string>& GetFieldNames() { return m_fieldNames; }
    std::vector<std::string>& GetFieldValues() { return m_fieldValues; }
    std::vector<std::string>& GetFieldNotes() { return m_fieldNotes; }
    const std::vector<std::string>& GetFieldNames() const { return m_fieldNames; }
    const std::vector<std::string>& GetFieldValues() const { return m_fieldValues; }
    const std::vector<std::string>& GetFieldNotes() const { return m_fieldNotes; }

    // An index at or past the field count is ignored.
    void SetFieldValue(unsigned index, const std::string& value);

    // Factories: each knows every package class. Null where a type or a
    // name makes no package.
    std::unique_ptr<CErdBase> Clone() const;
    static std::unique_ptr<CErdBase> CreateByType(int type);
    static std::unique_ptr<CErdBase> CreateBySectionName(const std::string& name);

protected:
    // The base's own reset of the field lists, used by the constructors.
    void ResetFields();

    int m_type;
    unsigned m_fieldCount;
    std::vector<std::string> m_fieldNames;
    std::vector<std::string> m_fieldValues;
    std::vector<std::string> m_fieldNotes;
};
