#pragma once

#include <string>

// The library's one exception class. Deliberately not derived from
// std::exception: a handler for standard exceptions must never catch it.
class CZMRBHDexception {
public:
    explicit CZMRBHDexception(const char* message) : m_message(message ? message : "") {}
    CZMRBHDexception(const CZMRBHDexception&) = default;
    CZMRBHDexception& operator=(const CZMRBHDexception&) = default;
    virtual ~CZMRBHDexception() = default;

    std::string GetMessage() const { return m_message; }

private:
    std::string m_message;
};

// Formats the message as printf does, cut at 1023 characters like every
// library message, and throws it. A fixed text is passed as an argument
// ("%s") by callers that hold outside input.
[[noreturn]] void ThrowZmrbhd(const char* format, ...) __attribute__((format(printf, 1, 2)));
