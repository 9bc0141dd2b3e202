// What the editor presenters' tests share: scripted boxes, file dialogs
// and child dialogs, the sample key words of the program's data file, and
// the services made of them.
#pragma once

#include "burnhold/controls/support/scripted_controls.h"
#include "burnhold/editors/core/editor_ports.h"
#include "burnhold/editors/core/sample_key_words.h"
#include "burnhold/editors/support/scripted_children.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace bhtest {

// The sample key words file the program ships.
inline std::string SampleKeyWordsPath()
{
    return std::string(IT_TEST_DATA) + "/../../burnhold/editors/data/SampleKeyWords.txt";
}

inline const SampleKeyWords& ShippedSamples()
{
    static const SampleKeyWords samples = [] {
        std::string error;
        auto loaded = LoadSampleKeyWords(SampleKeyWordsPath(), error);
        EXPECT_TRUE(loaded) << error;
        return loaded.value_or(SampleKeyWords{});
    }();
    return samples;
}

class EditorFixture : public ::testing::Test {
protected:
    EditorServices Services() { return EditorServices{prompter, files, children, &ShippedSamples()}; }

    it::TempDir dir;
    bhctltest::ScriptedPrompter prompter;
    bhctltest::ScriptedFileChooser files;
    ScriptedChildDialogs children;
};

}  // namespace bhtest
