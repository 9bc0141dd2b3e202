// Scripted stand-ins for the ports of Burnhold's tests: each box and each
// file dialog answers from a queue the test fills, and a box or dialog the
// test did not expect fails it.
#pragma once

#include "burnhold/core/ports.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace bhtest {

class ScriptedPrompter : public Prompter {
public:
    ~ScriptedPrompter() override
    {
        for (const Box& box : m_expected)
            ADD_FAILURE() << "expected box not shown: " << box.text;
    }
    void Expect(const std::string& text, BoxAnswer answer = BoxAnswer::Ok) { m_expected.push_back({text, answer}); }
    void Show(const std::string& text, const std::string& caption, BoxIcon) override
    {
        captions.push_back(caption);
        Take(text);
    }
    BoxAnswer Ask(const std::string& text, const std::string& caption, BoxIcon, bool) override
    {
        captions.push_back(caption);
        return Take(text);
    }
    std::vector<std::string> shown;
    std::vector<std::string> captions;

private:
    struct Box {
        std::string text;
        BoxAnswer answer;
    };
    BoxAnswer Take(const std::string& text)
    {
        shown.push_back(text);
        if (m_expected.empty()) {
            ADD_FAILURE() << "unexpected box: " << text;
            return BoxAnswer::Cancel;
        }
        const Box box = m_expected.front();
        m_expected.pop_front();
        EXPECT_EQ(box.text, text);
        return box.answer;
    }
    std::deque<Box> m_expected;
};

class ScriptedFileChooser : public FileChooser {
public:
    ~ScriptedFileChooser() override
    {
        if (!m_answers.empty())
            ADD_FAILURE() << m_answers.size() << " file dialog answers left unused";
    }
    void Answer(std::optional<std::string> path) { m_answers.push_back(std::move(path)); }
    std::optional<std::string> ChooseOpen(const std::string& title, const std::string& folder,
                                          const std::string& filter) override
    {
        requests.push_back(title + "|" + folder + "|" + filter);
        return Take();
    }
    std::optional<std::string> ChooseSave(const std::string& title, const std::string& initial,
                                          const std::string& filter, const std::string& suffix) override
    {
        requests.push_back(title + "|" + initial + "|" + filter + "|" + suffix);
        return Take();
    }
    std::optional<BlfSaveChoice> ChooseBlfSaveAs(const std::string& initial) override
    {
        requests.push_back("SaveAs|" + initial);
        const auto path = Take();
        if (!path)
            return std::nullopt;
        return BlfSaveChoice{*path, {}};
    }
    std::vector<std::string> requests;

private:
    std::optional<std::string> Take()
    {
        if (m_answers.empty()) {
            ADD_FAILURE() << "unexpected file dialog: " << (requests.empty() ? "" : requests.back());
            return std::nullopt;
        }
        auto answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    std::deque<std::optional<std::string>> m_answers;
};

}  // namespace bhtest
