#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "imagetools/base/tim_lib.h"

// One package of a TIM's reserved-data area as the TIM writer emits it: an
// id word, a size word (8 + 4 per value) and the values. Every value stays
// the text it was given, so a BLF reads and writes back unchanged; the
// writer parses the texts when it packs the words.
class CReservedPackageData : public CTimLib {
public:
    using FieldPair = std::pair<std::string, std::string>;

    CReservedPackageData() = default;
    CReservedPackageData(const CReservedPackageData& other) = default;
    CReservedPackageData& operator=(const CReservedPackageData& other);
    virtual ~CReservedPackageData() = default;

    const std::string& GetPackageName() const { return m_packageName; }
    const std::string& GetPackageId() const { return m_packageId; }
    void SetPackageName(const std::string& name);
    // Upper-cases the id (keeping a lower-case "0x") and derives the
    // readable package name from it.
    void SetPackageId(const std::string& id);

    std::vector<std::string>& GetDataList() { return m_values; }
    const std::vector<std::string>& GetDataList() const { return m_values; }
    std::vector<std::string>& GetFieldNameList() { return m_fieldNames; }
    const std::vector<std::string>& GetFieldNameList() const { return m_fieldNames; }
    std::vector<FieldPair>& GetFieldPairList() { return m_fieldPairs; }
    const std::vector<FieldPair>& GetFieldPairList() const { return m_fieldPairs; }

    // An empty name takes the default name of the value's position.
    void AddData(std::string value, std::string name);
    void AddFieldPair(std::string key, std::string value);
    void SetFieldComment(const std::string& key, const std::string& comment);
    // True only when the key has a non-empty comment; the output is left
    // alone when the key is absent.
    bool GetFieldComment(const std::string& key, std::string& comment) const;
    // `position` counts from 1. The name is left alone where the id has no
    // default for that position.
    void GetDefaultFieldName(unsigned position, std::string& name) const;

    uint32_t GetSize() const;
    // Drops the values, field names and pairs; id, name and comments stay.
    void Discard();

    bool IsChanged() const { return m_changed; }
    void SetChanged(bool changed) { m_changed = changed; }

    void SetDataList(std::vector<std::string> values);
    void SetFieldNameList(std::vector<std::string> names);
    // Removes the value that `value` points at (an element of the data
    // list) with the field name at its position; any other pointer is
    // ignored.
    void RemoveData(const std::string* value);
    // The values, each followed by one blank; returns GetSize().
    uint32_t GetValuesText(std::string& text) const;

private:
    std::string m_packageName;
    std::string m_packageId;
    std::vector<std::string> m_values;
    std::vector<std::string> m_fieldNames;
    std::vector<FieldPair> m_fieldPairs;
    std::map<std::string, std::string> m_comments;
    bool m_changed = false;
};
