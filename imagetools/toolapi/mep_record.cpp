/*
 * Turns the typed lock values into a byte record of fixed layout and writes it to a file. Build
 * checks the passwords and the SIM/USIM text first and then fills a zeroed buffer at fixed
 * offsets, so a byte that no step sets stays 0. WriteFile builds the record before it opens
 * anything, so invalid input does not touch the disk.
 */
#include "imagetools/toolapi/mep_record.h"

#include <cerrno>
#include <cstring>

#include "imagetools/base/staged_file.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/base/zmrbhd_exception.h"

namespace {

constexpr size_t kNetworkEntrySize = 8;
constexpr size_t kNetworkSubsetByte = 24;
constexpr size_t kServiceProviderByte = 25;
constexpr size_t kCorporateByte = 26;
constexpr size_t kSimUsimCountByte = 27;
constexpr size_t kSimUsimBytes = 28;
constexpr size_t kLockedMaskByte = 36;
constexpr size_t kEnabledMaskByte = 37;
constexpr size_t kFirstPassword = 38;  // each 16 bytes then its length byte
// Six passwords of 17 bytes each fill bytes 38 to 139, so the trial limit follows directly.
// Another category would move this offset.
constexpr size_t kTrialLimitByte = 140;
constexpr size_t kTrialLimitCopies = 5;
// These three top bits are set in every record and overlap none of the category bits.
constexpr uint8_t kEnabledAlways = 0xE0;

// The bit of each category in the locked and enabled masks.
constexpr uint8_t kCategoryBits[MEPRecord::kCategories] = {0x02, 0x04, 0x08, 0x10, 0x01};

// A cell's text read as hexadecimal digits.
uint32_t CellNumber(const std::string& text)
{
    // The digits keep their places as nibbles: "310" becomes 0x310, not 310.
    return CTimLib::ParseNumber("0x" + text);
}

void PutU16(std::vector<uint8_t>& record, size_t offset, uint32_t value)
{
    // Low byte first: 0x0310 is stored as 10 03.
    record[offset] = static_cast<uint8_t>(value);
    record[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void PutNetworkEntries(std::vector<uint8_t>& record, const std::array<MEPRecord::NetworkRow, 3>& rows)
{
    for (size_t i = 0; i < rows.size(); ++i) {
        const size_t at = i * kNetworkEntrySize;
        // Four hexadecimal digits are the most that two bytes can hold, so longer text is cut.
        PutU16(record, at, CellNumber(rows[i].CountryCode.substr(0, 4)));
        PutU16(record, at + 2, CellNumber(rows[i].NetworkCode.substr(0, 4)));
        PutU16(record, at + 4, CellNumber(rows[i].AccessTechnology.substr(0, 4)));
        // Records that the code had three digits, which the number cannot show: "01" and "001"
        // both give 1.
        record[at + 6] = rows[i].NetworkCode.size() == 3 ? 1 : 0;
    }
}

// "9" ahead of the digits, "0" after an odd count, then each pair with its
// two characters exchanged as one byte (IMSI-style nibble order).
void PutSimUsim(std::vector<uint8_t>& record, const std::string& text)
{
    // "12345" becomes "912345" and is stored as 19 32 54 with a count of 3. The longest text, 15
    // digits, gives 8 bytes and ends right before the locked mask.
    std::string digits = "9" + text;
    if (digits.size() % 2 != 0)
        digits += '0';
    const size_t pairs = digits.size() / 2;
    for (size_t i = 0; i < pairs; ++i) {
        const std::string pair = {digits[2 * i + 1], digits[2 * i]};
        record[kSimUsimBytes + i] = static_cast<uint8_t>(CellNumber(pair));
    }
    record[kSimUsimCountByte] = static_cast<uint8_t>(pairs);
}

}  // namespace

bool MEPRecord::IsValidPassword(const std::string& password)
{
    if (password.size() > kPasswordSize)
        return false;
    for (char c : password) {
        if (static_cast<unsigned char>(c) > 0x7F)
            return false;
    }
    return true;
}

std::vector<uint8_t> MEPRecord::Build() const
{
    for (size_t i = 0; i < Passwords.size(); ++i) {
        if (!IsValidPassword(Passwords[i]))
            ThrowZmrbhd("MEP password %zu must be ASCII and at most 16 characters", i + 1);
    }
    if (SimUsimText.size() > kMaxSimUsimText)
        ThrowZmrbhd("%s", "MEP SIM/USIM value must be at most 15 digits");

    std::vector<uint8_t> record(kSize, 0);
    PutNetworkEntries(record, Networks);

    // Only the upper two of the four digits are stored: "1234" gives 0x12, and "12", filled up to
    // "FF12", gives 0xFF.
    std::string subset = NetworkSubsetText;
    if (subset.size() < 4)
        subset.insert(0, 4 - subset.size(), 'F');
    record[kNetworkSubsetByte] = static_cast<uint8_t>((CellNumber(subset) >> 8) & 0xFF);
    record[kServiceProviderByte] = static_cast<uint8_t>(CellNumber(ServiceProviderText));
    record[kCorporateByte] = static_cast<uint8_t>(CellNumber(CorporateText));
    PutSimUsim(record, SimUsimText);

    uint8_t locked = 0;
    uint8_t enabled = kEnabledAlways;
    for (size_t c = 0; c < kCategories; ++c) {
        locked |= Locked[c] ? kCategoryBits[c] : 0;
        enabled |= Enabled[c] ? kCategoryBits[c] : 0;
    }
    record[kLockedMaskByte] = locked;
    record[kEnabledMaskByte] = enabled;

    for (size_t i = 0; i < Passwords.size(); ++i) {
        const size_t at = kFirstPassword + i * (kPasswordSize + 1);
        std::memcpy(record.data() + at, Passwords[i].data(), Passwords[i].size());
        // A 16-character password leaves no room for a NUL, so the length byte tells where it
        // ends.
        record[at + kPasswordSize] = static_cast<uint8_t>(Passwords[i].size());
    }

    const size_t copies = OldLayout ? 1 : kTrialLimitCopies;
    for (size_t i = 0; i < copies; ++i)
        record[kTrialLimitByte + i] = TrialLimit;
    // The cut removes 4 bytes, as many as the trial limit copies that the old layout leaves out.
    if (OldLayout)
        record.resize(kOldSize);
    return record;
}

void MEPRecord::WriteFile(const std::string& path) const
{
    const std::vector<uint8_t> record = Build();
    CStagedFile file;
    if (!file.Open(path, 0600))
        ThrowZmrbhd("Could not open MEP file %s for writing: %s", path.c_str(), std::strerror(errno));
    file.SetFinalMode(0600);
    if (!file.Write(record.data(), record.size()) || !file.Commit()) {
        // Saved before Discard, whose own calls may change errno; EIO stands in when no error
        // number was set.
        const int err = errno ? errno : EIO;
        file.Discard();
        ThrowZmrbhd("Could not write MEP file %s: %s", path.c_str(), std::strerror(err));
    }
}
