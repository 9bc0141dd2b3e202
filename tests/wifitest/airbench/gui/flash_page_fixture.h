// The 11n calibration page as the sheet first shows it: a connection to the
// simulated device as Open leaves it, the handle copied in, then the page's
// set-up. The simulator's flash and efuse are the oracle of every test.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "../table_text.h"
#include "airbench_gui_fixture.h"
#include "wifitest/airbench/base/font_static.h"
#include "wifitest/airbench/base/general_state.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/calibration/flash_page.h"
#include "wifitest/airbench/calibration/flash_page_controls.h"

namespace airbench::testing {

class FlashPageFixture : public AirbenchGuiTest {
protected:
    void TearDown() override
    {
        page.reset();
        AirbenchGuiTest::TearDown();
    }

    // Connects as Open would, then the sheet shows the page for the first
    // time. Unless the test says otherwise the device has the efuse-type
    // settings (so set-up shows no box) and no efuse setting.
    void Show(const DeviceSetup& setup, bool efuseType = true, bool useEfuse = false)
    {
        // A test that shows a second page closes the first one's connection.
        if (DUTContext* old = g_hDUT.exchange(nullptr)) {
            sim.ClearRules();
            CloseDUT(old, 0);
        }
        page = std::make_unique<CFlashPage>();
        ConnectCalibrationPage(*page, setup, state);
        if (efuseType) {
            SetFlash(0, "11N_TRSWPAPE_C9", "1");
            SetFlash(0, "11N_TRSWPAPE_CC", "2");
        }
        // The library's efuse query tells whether the device answers it at
        // all: a device without the setting counts as keeping none.
        const int n = InterfaceOf(setup);
        sim.WithModel([&](dutsim::Model& m) {
            auto& mib = m.wlan[static_cast<size_t>(n)].mib;
            if (useEfuse)
                mib["use_efuse"] = "1";
            else
                mib.erase("use_efuse");
        });
        page->Activate();
        sim.ClearCommands();
    }
    // The interface the page selects first (the last slot on two- and
    // three-WLAN boards is not assumed: tests use single-slot setups or
    // name it).
    void Show(int board, std::vector<int> chips, bool efuseType = true, bool useEfuse = false)
    {
        DeviceSetup setup;
        setup.board = board;
        setup.chips = std::move(chips);
        Show(setup, efuseType, useEfuse);
    }
    static int InterfaceOf(const DeviceSetup& setup)
    {
        return setup.interfaces.empty() ? 0 : setup.interfaces.front();
    }

    void Click(int id) { page->button(id)->click(); }
    void Choose(int id, int index)
    {
        page->combo(id)->setCurrentIndex(index);
        emit page->combo(id)->activated(index);
    }
    void Type(int id, const std::string& text) { page->edit(id)->setText(QString::fromStdString(text)); }
    std::string Text(int id) const { return page->edit(id)->text().toStdString(); }
    int Selected(int id) const { return page->combo(id)->currentIndex(); }
    bool Enabled(int id) const { return page->control(id)->isEnabled(); }

    // Flash setting "HW_WLAN<n>_" + key of the simulated device.
    void SetFlash(int n, const std::string& key, const std::string& value)
    {
        sim.WithModel([&](dutsim::Model& m) { m.flash[fmt::format("HW_WLAN{}_{}", n, key)] = value; });
    }
    std::string GetFlash(const std::string& key)
    {
        std::string value;
        sim.WithModel([&](dutsim::Model& m) {
            const auto it = m.flash.find(key);
            value = it == m.flash.end() ? "<none>" : it->second;
        });
        return value;
    }
    std::string GetFlash(int n, const std::string& key) { return GetFlash(fmt::format("HW_WLAN{}_{}", n, key)); }
    std::string GetEfuse(int n, const std::string& key)
    {
        std::string value;
        sim.WithModel([&](dutsim::Model& m) {
            const auto& e = m.wlan[static_cast<size_t>(n)].efuse;
            const auto it = e.find(key);
            value = it == e.end() ? "<none>" : it->second;
        });
        return value;
    }
    // The simulator's command lines that start with `prefix`.
    std::vector<std::string> Lines(const std::string& prefix) const
    {
        std::vector<std::string> lines;
        for (const std::string& c : sim.Commands())
            if (c.rfind(prefix, 0) == 0)
                lines.push_back(c);
        return lines;
    }
    // What every flash Read reads besides the tables: thermal, region,
    // the four addresses and the crystal value.
    void Singles(int n, const char* xcap = "75")
    {
        SetFlash(n, "11N_THER", "28");
        SetFlash(n, "REG_DOMAIN", "3");
        SetFlash(n, "WLAN_ADDR", "001122334455");
        SetFlash(n, "WLAN_ADDR1", "001122334456");
        sim.WithModel([](dutsim::Model& m) {
            m.flash["HW_NIC1_ADDR"] = "00aabbccdd01";
            m.flash["HW_NIC0_ADDR"] = "00aabbccdd02";
        });
        SetFlash(n, "11N_XCAP", xcap);
    }
    // The answer of "Make sure to write?".
    void ExpectWriteQuestion(MsgAnswer answer)
    {
        boxes.Expect("Make sure to write?", "Flash Write", MsgIcon::None, MsgButtons::YesNo, answer);
    }

    CGeneralPageState state;
    std::unique_ptr<CFlashPage> page;
};

}  // namespace airbench::testing
