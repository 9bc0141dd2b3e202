// Read-only access to a settings file in the private-profile form: [Section]
// lines and key=value lines, section and key names compared without regard
// to case, the first occurrence winning.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

class PrivateProfile {
public:
    // A missing or unreadable file reads as empty: every lookup gives its default.
    static PrivateProfile Load(const std::filesystem::path& file);
    static PrivateProfile FromText(const std::string& text);

    std::optional<std::string> GetString(const std::string& section, const std::string& key) const;
    // The integer at the start of the value (blanks skipped, optional sign,
    // "0x" hexadecimal, "0o" octal, "0b" binary, else decimal; conversion
    // stops at the first character that does not belong). The default when
    // the key is missing or its value empty; 0 when no digit starts it.
    int GetInt(const std::string& section, const std::string& key, int defaultValue) const;

private:
    std::map<std::string, std::map<std::string, std::string>> m_sections;  // lower-case names
};

// The program's settings file: its own path with ".INI" as extension.
std::filesystem::path SettingsFileFor(const std::filesystem::path& program);
