/*
 * Reads, writes and packs one consumer id: a CID kept as field 0 and a separate list of PID texts.
 * ParseText and WriteText share the key names set in the constructor, so a written section can be
 * read back. ToReservedPackage turns the same texts into words appended to a package that other
 * consumer ids may share.
 */
#include "imagetools/erd/set_packages.h"

#include <istream>
#include <ostream>

#include "imagetools/erd/reserved_package_data.h"

// -------------------------------------------------------------- CConsumerID

CConsumerID::CConsumerID() : CErdBase(ErdPackageType::ConsumerID, 2)
{
    m_fieldNames.at(0) = "CID";
    // Slot 1 only lends its key to the PID lines; the PID texts themselves go to m_pids.
    m_fieldNames.at(1) = "PID";
}

CConsumerID::CConsumerID(const CConsumerID& other) : CErdBase(other), m_pids(other.m_pids)
{
}

CConsumerID::~CConsumerID() = default;

CConsumerID& CConsumerID::operator=(const CConsumerID& other)
{
    if (&other == this)
        return *this;
    Reset();
    CErdBase::operator=(other);
    m_pids = other.m_pids;
    return *this;
}

void CConsumerID::Reset()
{
    m_pids.clear();
}

bool CConsumerID::ParseText(std::istream& in, std::string line)
{
    const std::string& cidKey = m_fieldNames[0];
    const std::string& pidKey = m_fieldNames[1];
    for (;;) {
        // Input that ends without the end marker is accepted, with whatever was read so far.
        if (!in.good())
            return true;
        const LineStatus status = ReadNextLine(in, line);
        if (status == LineStatus::TooLong) {
            ReportTooLongLine(line);
            return false;
        }
        if (status == LineStatus::End)
            return true;
        // Must come before the key check, which would reject the end line as an unknown key.
        if (line.find(GetEndSectionName()) != std::string::npos)
            return true;
        std::string key;
        std::string value;
        SplitKeyValue(line, key, value);
        // A repeated CID replaces the earlier one, while PIDs add up in file order, also on top of
        // those already held; call Reset first for a fresh list.
        if (key == cidKey)
            m_fieldValues[0] = value;
        else if (key == pidKey)
            m_pids.push_back(value);
        else
            return false;
    }
}

bool CConsumerID::WriteText(std::ostream& out, int) const
{
    // The section is collected here and written in one go, so a failure halfway leaves the stream
    // untouched.
    std::string text = GetSectionName() + "\n";
    auto addLine = [&text](const std::string& key, const std::string& value) {
        const std::string line = key + " = " + value;
        // A line the readers would cut must not reach a BLF.
        if (line.size() > kMaxLineLength)
            return false;
        text += line + "\n";
        return true;
    };
    if (!addLine(m_fieldNames[0], m_fieldValues[0]))
        return false;
    for (const auto& pid : m_pids) {
        if (!addLine(m_fieldNames[1], pid))
            return false;
    }
    text += GetEndSectionName() + "\n";
    WriteString(out, text);
    return true;
}

uint32_t CConsumerID::GetSize() const
{
    // The 8 bytes are the CID and count words, not a package header; three PIDs give 20.
    return 8 + 4 * static_cast<uint32_t>(m_pids.size());
}

const std::string& CConsumerID::GetSectionName() const
{
    static const std::string name("Consumer_ID");
    return name;
}

const std::string& CConsumerID::GetEndSectionName() const
{
    static const std::string name("End_Consumer_ID");
    return name;
}

uint32_t CConsumerID::ToReservedPackage(CReservedPackageData& package)
{
    const std::string& cid = m_fieldValues[0];
    package.AddData(TagToHex(cid), cid);
    package.AddData(ToHex32String(static_cast<uint32_t>(m_pids.size())), "num PIDs");
    for (const auto& pid : m_pids)
        package.AddData(TagToHex(pid), pid);
    // Example: a consumer with two PIDs put into an empty package adds 4 words and returns 24; a
    // second with one PID adds 3 and returns 36.
    return 8 + 4 * static_cast<uint32_t>(package.GetDataList().size());
}
