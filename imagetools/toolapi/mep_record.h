#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The personalisation (SIM-lock) record: five lock categories with their
// values, enabled and locked bits and passwords, an unblock password and a
// trial limit. The record writer fills it from the texts a user typed
// (hexadecimal digits) and writes the file; the reliable-data builders pack
// the file as the MEP entry.
//
// The file holds SIM-lock passwords in the clear, as its readers expect;
// it is written owner-only.
class MEPRecord {
public:
    static constexpr size_t kSize = 166;     // current layout
    static constexpr size_t kOldSize = 162;  // old layout: the trial limit once
    static constexpr size_t kPasswordSize = 16;
    static constexpr size_t kMaxSimUsimText = 15;

    // Category order of the flags; the passwords follow it, the unblock
    // password last.
    enum Category { Network, NetworkSubset, ServiceProvider, Corporate, SimUsim, kCategories };
    static constexpr size_t kUnblockPassword = kCategories;

    struct NetworkRow {
        std::string CountryCode;
        std::string NetworkCode;
        std::string AccessTechnology;
    };

    std::array<NetworkRow, 3> Networks;
    std::string NetworkSubsetText;
    std::string ServiceProviderText;
    std::string CorporateText;
    std::string SimUsimText;
    std::array<bool, kCategories> Enabled{};
    std::array<bool, kCategories> Locked{};
    std::array<std::string, kCategories + 1> Passwords;
    uint8_t TrialLimit = 0;
    bool OldLayout = false;

    // A password the record can hold: ASCII only, at most 16 bytes.
    static bool IsValidPassword(const std::string& password);

    // The record's bytes (166, or 162 in the old layout). Throws when a
    // password is not valid or the SIM/USIM text is longer than its 15
    // digits.
    std::vector<uint8_t> Build() const;

    // Builds the record and writes it to `path` (owner-only, written under a
    // temporary name and renamed into place). Throws on failure; the old
    // file is then left as it was.
    void WriteFile(const std::string& path) const;
};
