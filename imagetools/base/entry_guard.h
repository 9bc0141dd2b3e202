#pragma once

#include "imagetools/base/log.h"
#include "imagetools/base/zmrbhd_exception.h"

#include <exception>
#include <utility>

// The guard around the body of a tool entry point. The library below the
// entries reports failures by throwing CZMRBHDexception; the guard turns
// one into a printed message and the result false.
enum class EntryGuardForm {
    Full,                  // library, standard and any other exception
    LibraryExceptionOnly,  // others pass to the caller
    None,                  // every exception passes to the caller
};

// Catch-all texts of the full guard.
inline constexpr const char* kUnknownExceptionText = "\nUnknown exception error\n";
inline constexpr const char* kErrorCatchText = "\n error catch\n";

// Runs body() (which returns something convertible to bool) under the
// given guard form; catchAllText is printed for an exception that is
// neither the library's nor a standard one (full form only).
template <typename Body>
bool RunEntryGuarded(EntryGuardForm form, const char* catchAllText, Body&& body)
{
    if (form == EntryGuardForm::None)
        return static_cast<bool>(std::forward<Body>(body)());
    try {
        return static_cast<bool>(std::forward<Body>(body)());
    } catch (const CZMRBHDexception& e) {
        PrintLog("\nZMRBHD exception:\n%s\n\n", e.GetMessage().c_str());
    } catch (const std::exception& e) {
        if (form != EntryGuardForm::Full)
            throw;
        PrintLog("\n exception: %s\n", e.what());
    } catch (...) {
        if (form != EntryGuardForm::Full)
            throw;
        PrintLog("%s", catchAllText ? catchAllText : "");
    }
    return false;
}
