#include "airbench_gui_fixture.h"

#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/page_globals.h"

namespace airbench::testing {

namespace {

const char* IconName(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::None: return "none";
    case MsgIcon::Error: return "error";
    case MsgIcon::Warning: return "warning";
    case MsgIcon::Information: return "information";
    case MsgIcon::Question: return "question";
    }
    return "?";
}

void ResetSharedState()
{
    theApp.ResetWlanTables();
    theApp.m_curDev = 0;
    theApp.m_hwRFType = 0;
    for (auto& t : theApp.m_devTest)
        t = -1;
    g_hDUT = nullptr;
    g_bTesting = 0;
    for (auto& n : g_wlanIf)
        n = 0;
    g_wlanCount = 0;
    g_bSoc74x = 0;
    g_bStopThreads = 1;
}

}  // namespace

ScriptedMessageSink::ScriptedMessageSink()
{
    SetAppMessages(this);
}

ScriptedMessageSink::~ScriptedMessageSink()
{
    SetAppMessages(nullptr);
}

void ScriptedMessageSink::Expect(const std::string& text, const std::string& caption, MsgIcon icon,
                                 MsgButtons buttons, MsgAnswer answer)
{
    m_expected.push_back({{text, caption, icon, buttons}, answer});
}

MsgAnswer ScriptedMessageSink::Show(const std::string& text, const std::string& caption, MsgIcon icon,
                                    MsgButtons buttons)
{
    m_shown.push_back({text, caption, icon, buttons});
    if (m_expected.empty()) {
        ADD_FAILURE() << "unexpected box \"" << text << "\" (caption \"" << caption << "\")";
        return buttons == MsgButtons::YesNo ? MsgAnswer::No : MsgAnswer::Ok;
    }
    const Expected e = m_expected.front();
    m_expected.pop_front();
    EXPECT_EQ(text, e.box.text);
    EXPECT_EQ(caption, e.box.caption) << text;
    EXPECT_EQ(IconName(icon), std::string(IconName(e.box.icon))) << text;
    EXPECT_EQ(buttons == MsgButtons::YesNo, e.box.buttons == MsgButtons::YesNo) << text;
    return e.answer;
}

void ScriptedMessageSink::VerifyAllShown()
{
    for (const Expected& e : m_expected)
        ADD_FAILURE() << "expected box \"" << e.box.text << "\" never came";
    m_expected.clear();
}

void AirbenchGuiTest::SetUp()
{
    ResetSharedState();
}

void AirbenchGuiTest::TearDown()
{
    boxes.VerifyAllShown();
    // A test that left a connection open (its page never closed it) frees it here.
    if (DUTContext* h = g_hDUT.exchange(nullptr)) {
        sim.ClearRules();
        CloseDUT(h, 0);
    }
    ResetSharedState();
}

DUTContext* AirbenchGuiTest::Connect()
{
    DUTContext* h = OpenDUT(sim.Address().c_str());
    EXPECT_NE(h, nullptr);
    g_hDUT = h;
    return h;
}

}  // namespace airbench::testing
