/*
 * Runs bodies that return or throw through RunEntryGuarded and checks what comes out: the result,
 * the printed text, or an exception that escapes. A table pairs guard forms with kinds of
 * exception, from the full form that stops them all to the one that lets them through. A second
 * test covers result conversion and the caller's catch-all text.
 */
#include "imagetools/base/entry_guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace entry_guard_test {

enum class Thrown { Nothing, Library, Standard, Other };

bool Body(Thrown thrown)
{
    switch (thrown) {
    case Thrown::Library:
        // Control must leave here by exception, or it would run on into the next case. The
        // argument holds format specifiers to show that it is inserted as plain text.
        ThrowZmrbhd("Open file %s failed", "%s%n.bin");
    case Thrown::Standard:
        throw std::bad_alloc();
    case Thrown::Other:
        // An int has no std::exception base, so just a catch-all handler can stop it.
        throw 42;
    case Thrown::Nothing:
        break;
    }
    return true;
}

enum class Outcome { True, FalsePrinted, Escapes };

TEST(EntryGuard, EachFormCatchesWhatItShould)
{
    struct Case {
        EntryGuardForm form;
        Thrown thrown;
        Outcome outcome;
        std::string printed;
    };
    const std::string library = "\nZMRBHD exception:\nOpen file %s%n.bin failed\n\n";
    const std::vector<Case> cases = {
        {EntryGuardForm::Full, Thrown::Nothing, Outcome::True, ""},
        {EntryGuardForm::Full, Thrown::Library, Outcome::FalsePrinted, library},
        {EntryGuardForm::Full, Thrown::Standard, Outcome::FalsePrinted, "\n exception: std::bad_alloc\n"},
        {EntryGuardForm::Full, Thrown::Other, Outcome::FalsePrinted, "\n error catch\n"},
        {EntryGuardForm::LibraryExceptionOnly, Thrown::Nothing, Outcome::True, ""},
        {EntryGuardForm::LibraryExceptionOnly, Thrown::Library, Outcome::FalsePrinted, library},
        {EntryGuardForm::LibraryExceptionOnly, Thrown::Standard, Outcome::Escapes, ""},
        {EntryGuardForm::LibraryExceptionOnly, Thrown::Other, Outcome::Escapes, ""},
        {EntryGuardForm::None, Thrown::Nothing, Outcome::True, ""},
        {EntryGuardForm::None, Thrown::Library, Outcome::Escapes, ""},
        {EntryGuardForm::None, Thrown::Standard, Outcome::Escapes, ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Stays Escapes when the guarded call throws, because the assignment after it is then
        // skipped.
        Outcome outcome = Outcome::Escapes;
        ::testing::internal::CaptureStdout();
        try {
            const bool result = RunEntryGuarded(c.form, kErrorCatchText, [&] { return Body(c.thrown); });
            outcome = result ? Outcome::True : Outcome::FalsePrinted;
        } catch (...) {
        }
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << "case " << i;
        EXPECT_EQ(outcome, c.outcome) << "case " << i;
    }
}

TEST(EntryGuard, PassesTheBodysResultAndItsCatchAllText)
{
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(RunEntryGuarded(EntryGuardForm::Full, kUnknownExceptionText, [] { return false; }));
    // The int 1 comes back as true, and this form takes a null catch-all text.
    EXPECT_TRUE(RunEntryGuarded(EntryGuardForm::LibraryExceptionOnly, nullptr, [] { return 1; }));
    // The explicit return type is needed: a lambda that only throws would otherwise be deduced as
    // void.
    EXPECT_FALSE(RunEntryGuarded(EntryGuardForm::Full, kUnknownExceptionText, []() -> bool { throw 'c'; }));
    // A single message shows that the plain false above printed nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nUnknown exception error\n");
}

}  // namespace entry_guard_test
