// Scripted stand-ins for the controls' ports: each box and file dialog
// answers from a queue the test fills, and one the test did not expect
// fails it. Burnhold's tests and those of the programs that share the
// controls use them.
#pragma once

#include "burnhold/controls/core/ports.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace bhctltest {

// Every box is compared with the script: text, caption (empty for the
// program's own), icon, and whether it is a question (with its Cancel).
class ScriptedPrompter : public bhctl::Prompter {
public:
    ~ScriptedPrompter() override
    {
        for (const Box& box : m_expected)
            ADD_FAILURE() << "expected box not shown: " << box.text;
    }
    // A box with an OK button.
    void ExpectShow(const std::string& text, bhctl::BoxIcon icon, const std::string& caption = {})
    {
        m_expected.push_back({text, caption, icon, false, false, bhctl::BoxAnswer::Ok});
    }
    // A question answered with `answer`.
    void ExpectAsk(const std::string& text, bhctl::BoxAnswer answer, bhctl::BoxIcon icon, bool withCancel = false,
                   const std::string& caption = {})
    {
        m_expected.push_back({text, caption, icon, true, withCancel, answer});
    }
    void Show(const std::string& text, const std::string& caption, bhctl::BoxIcon icon) override
    {
        Take({text, caption, icon, false, false, bhctl::BoxAnswer::Ok});
    }
    bhctl::BoxAnswer Ask(const std::string& text, const std::string& caption, bhctl::BoxIcon icon,
                         bool withCancel) override
    {
        return Take({text, caption, icon, true, withCancel, bhctl::BoxAnswer::Cancel});
    }
    bool Done() const { return m_expected.empty(); }
    std::vector<std::string> shown;

private:
    struct Box {
        std::string text;
        std::string caption;
        bhctl::BoxIcon icon;
        bool question;
        bool withCancel;
        bhctl::BoxAnswer answer;
    };
    bhctl::BoxAnswer Take(const Box& seen)
    {
        shown.push_back(seen.text);
        if (m_expected.empty()) {
            ADD_FAILURE() << "unexpected box: " << seen.text;
            return bhctl::BoxAnswer::Cancel;
        }
        const Box box = m_expected.front();
        m_expected.pop_front();
        EXPECT_EQ(box.text, seen.text);
        EXPECT_EQ(box.caption, seen.caption) << seen.text;
        EXPECT_EQ(box.icon, seen.icon) << seen.text;
        EXPECT_EQ(box.question, seen.question) << seen.text;
        EXPECT_EQ(box.withCancel, seen.withCancel) << seen.text;
        return box.answer;
    }
    std::deque<Box> m_expected;
};

// File dialogs answered in order; `requests` records each as
// "title|folder|filter" (open) or "title|initial|filter|suffix" (save).
// `Base` is the port served: the controls' own or a program's that adds
// dialogs of its own (which then take their answers with Take()).
template <class Base = bhctl::FileChooser>
class ScriptedFileChooserFor : public Base {
public:
    ~ScriptedFileChooserFor() override
    {
        if (!m_answers.empty())
            ADD_FAILURE() << m_answers.size() << " file dialog answers left unused";
    }
    // The next dialog's answer; `extra` is for a program's own dialogs.
    void Answer(std::optional<std::string> path, std::string extra = {})
    {
        m_answers.push_back({std::move(path), std::move(extra)});
    }
    std::optional<std::string> ChooseOpen(const std::string& title, const std::string& folder,
                                          const std::string& filter) override
    {
        requests.push_back(title + "|" + folder + "|" + filter);
        return Take().path;
    }
    std::optional<std::string> ChooseSave(const std::string& title, const std::string& initial,
                                          const std::string& filter, const std::string& suffix) override
    {
        requests.push_back(title + "|" + initial + "|" + filter + "|" + suffix);
        return Take().path;
    }
    std::vector<std::string> requests;

protected:
    struct Answered {
        std::optional<std::string> path;
        std::string extra;
    };
    Answered Take()
    {
        if (m_answers.empty()) {
            ADD_FAILURE() << "unexpected file dialog: " << (requests.empty() ? "" : requests.back());
            return {};
        }
        Answered answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }

private:
    std::deque<Answered> m_answers;
};

using ScriptedFileChooser = ScriptedFileChooserFor<>;

}  // namespace bhctltest
