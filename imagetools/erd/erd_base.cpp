/*
 * Holds the type code and three parallel field lists that packages share, with defaults for the
 * rest of their interface. Construction and reset size the lists from the field count, so one
 * index names the same field in all three. The text and size methods here do no work and report
 * success or zero for a class that does not override them.
 */
#include "imagetools/erd/erd_base.h"

#include <istream>
#include <ostream>

CErdBase::CErdBase(int type, unsigned fieldCount) : m_type(type), m_fieldCount(fieldCount)
{
    // A virtual call made here would not reach a subclass's Reset, so the base's own reset is
    // named.
    ResetFields();
}

CErdBase::CErdBase(const CErdBase& other)
    : CTimLib(other),
      m_type(other.m_type),
      m_fieldCount(other.m_fieldCount),
      m_fieldNames(other.m_fieldNames),
      m_fieldValues(other.m_fieldValues),
      m_fieldNotes(other.m_fieldNotes)
{
}

CErdBase::~CErdBase() = default;

CErdBase& CErdBase::operator=(const CErdBase& other)
{
    if (&other == this)
        return *this;
    m_type = other.m_type;
    // Set before Reset, which sizes the lists by this count.
    m_fieldCount = other.m_fieldCount;
    Reset();
    // Reset sized the lists to the new count; the other object keeps the
    // same invariant, so positions match one to one.
    m_fieldNames = other.m_fieldNames;
    m_fieldValues = other.m_fieldValues;
    m_fieldNotes = other.m_fieldNotes;
    return *this;
}

void CErdBase::ResetFields()
{
    m_fieldNames.assign(m_fieldCount, std::string());
    m_fieldValues.assign(m_fieldCount, std::string("0"));
    m_fieldNotes.assign(m_fieldCount, std::string());
}

void CErdBase::Reset()
{
    ResetFields();
}

bool CErdBase::ParseText(std::istream&, std::string)
{
    return true;
}

bool CErdBase::WriteText(std::ostream&, int) const
{
    return true;
}

uint32_t CErdBase::GetSize() const
{
    return 0;
}

void CErdBase::SetFieldValue(unsigned index, const std::string& value)
{
    if (index < m_fieldValues.size())
        m_fieldValues[index] = value;
}

bool WriteErdLine(std::ostream& out, const std::string& text)
{
    // The limit leaves out the line feed: a text of exactly kMaxLineLength still goes out.
    if (text.size() > CTimLib::kMaxLineLength)
        return false;
    CTimLib::WriteString(out, text + "\n");
    return !out.fail();
}
