// What every Airbench widget test shares: a message sink that answers the
// boxes a test expects and fails on any other, and the program's shared
// state put back to how start-up leaves it.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "sim/dut/dut_sim.h"
#include "wifitest/airbench/base/message_sink.h"
#include "wifitest/airbenchapi/airbenchapi.h"

namespace airbench::testing {

struct Box {
    std::string text;
    std::string caption;
    MsgIcon icon;
    MsgButtons buttons;
};

class ScriptedMessageSink : public MessageSink {
public:
    ScriptedMessageSink();
    ~ScriptedMessageSink() override;
    // The next box must be this one; it is answered with `answer`.
    void Expect(const std::string& text, const std::string& caption, MsgIcon icon,
                MsgButtons buttons = MsgButtons::Ok, MsgAnswer answer = MsgAnswer::Ok);
    MsgAnswer Show(const std::string& text, const std::string& caption, MsgIcon icon, MsgButtons buttons) override;
    const std::vector<Box>& Shown() const { return m_shown; }
    // Fails for every expected box that has not come.
    void VerifyAllShown();

private:
    struct Expected {
        Box box;
        MsgAnswer answer;
    };
    std::deque<Expected> m_expected;
    std::vector<Box> m_shown;
};

class AirbenchGuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Opens the simulator and makes it the page's connection (after the page
    // exists: the page starts unconnected).
    DUTContext* Connect();

    dutsim::DutSim sim;
    ScriptedMessageSink boxes;
};

}  // namespace airbench::testing
