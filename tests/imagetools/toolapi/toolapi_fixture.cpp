/*
 * Stateless helpers for the toolapi tests: they list a folder as a set that can be compared, turn
 * printed output and text into values, and build a record of expected defaults.
 */
#include "toolapi_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace toolapi_test {

std::set<std::string> Tree(const std::string& folder)
{
    std::set<std::string> names;
    // Iterating over a missing folder would throw, so that case returns the empty set first.
    if (!fs::exists(fs::symlink_status(folder)))
        return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

std::string CapturedStdout(const std::function<void()>& action)
{
    ::testing::internal::CaptureStdout();
    // gtest allows one stdout capture at a time, so the action must not call CapturedStdout
    // itself.
    action();
    return ::testing::internal::GetCapturedStdout();
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

MEPRecord MepDefaults()
{
    MEPRecord r;
    for (auto& row : r.Networks)
        row = {"FF", "FF", "FF"};
    r.NetworkSubsetText = "FFFF";
    r.ServiceProviderText = "FFFFFFFF";
    r.CorporateText = "FFFFFFFF";
    r.SimUsimText = std::string(15, 'F');
    r.TrialLimit = 10;
    return r;
}

}  // namespace toolapi_test
