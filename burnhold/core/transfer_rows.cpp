/*
 * Keeps the rows of the transfer list, one per USB port, and reports changes through m_changed.
 * The device setters look their row up by key with Find and return false when the port has none.
 * Changed receives the index of a row whose content changed, or -1 when rows were added or removed
 * and indexes may have shifted.
 */
#include "burnhold/core/transfer_rows.h"

#include <fmt/format.h>

namespace {

// The position is the process code, 0 to 17, so entries must keep their order. The empty texts at
// 7 and 15 hold places for codes that leave a row's state as it was.
constexpr const char* kProcessStates[] = {
    "Idle",
    "Image Initialization",
    "BootRom Initialization ",
    "BootLoader Preparation",
    "Connection Establishing",
    "Downloading Data",
    "Abort Process",
    "",
    "Passed Successfully",
    "USB Remove",
    "Downloading:Debug Log",
    "Burning Flash",
    "Uploading Data",
    "Waiting for UE Upload data",
    "Erasing All Flash",
    "",
    "Fuse Info",
    "Fuse Info Error",
};

}  // namespace

const char* ProcessStateText(int32_t kind)
{
    if (kind < 0 || size_t(kind) >= std::size(kProcessStates))
        return "";
    return kProcessStates[kind];
}

void TransferRows::Changed(int row)
{
    if (m_changed)
        m_changed(row);
}

int TransferRows::Find(const std::string& port) const
{
    // Compares the key, not the port text, because EditCell can rewrite the latter.
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].key == port)
            return int(i);
    return -1;
}

void TransferRows::ClearRows()
{
    m_rows.clear();
    m_deviceCounter = 0;
    Changed(-1);
}

void TransferRows::AddDeviceRow(const std::string& port)
{
    // A board coming back as a boot loader keeps its row.
    if (Find(port) >= 0)
        return;
    TransferRow row;
    row.device = fmt::format("Device USB Port {}", ++m_deviceCounter);
    row.key = port;
    row.port = port;
    row.state = "Idle";
    m_rows.push_back(std::move(row));
    Changed(-1);
}

bool TransferRows::SetDeviceState(const std::string& port, int32_t code)
{
    const int row = Find(port);
    if (row < 0)
        return false;
    const std::string text = ProcessStateText(code);
    if (!text.empty()) {
        m_rows[size_t(row)].state = text;
        Changed(row);
    }
    // True means the port has a row, even when the code had no text and nothing changed.
    return true;
}

bool TransferRows::SetDevicePercent(int32_t percent, const std::string& port)
{
    const int row = Find(port);
    if (row < 0)
        return false;
    m_rows[size_t(row)].position = percent;
    // Replaces any progress text set earlier; whichever of the two setters ran last decides the
    // caption.
    m_rows[size_t(row)].caption = fmt::format("{}%", percent);
    Changed(row);
    return true;
}

bool TransferRows::SetDeviceProgressText(const std::string& port, const std::string& text)
{
    const int row = Find(port);
    if (row < 0)
        return false;
    m_rows[size_t(row)].caption = text;
    Changed(row);
    return true;
}

bool TransferRows::MarkDevice(const std::string& port)
{
    const int row = Find(port);
    if (row < 0)
        return false;
    m_rows[size_t(row)].marked = true;
    return true;
}

bool TransferRows::RemoveDeviceRows(const std::string& port)
{
    // AddDeviceRow refuses a key already present, so there is at most one row to remove. An
    // unknown port is not a failure here.
    const int row = Find(port);
    if (row >= 0) {
        m_rows.erase(m_rows.begin() + row);
        --m_deviceCounter;
        Changed(-1);
    }
    return true;
}

bool TransferRows::EditCell(int row, int column, const std::string& text)
{
    if (row < 0 || size_t(row) >= m_rows.size() || column < 0 || column > 2)
        return false;
    // The key stays untouched, so device updates still find a row whose port text was edited.
    TransferRow& target = m_rows[size_t(row)];
    (column == 0 ? target.device : column == 1 ? target.port : target.state) = text;
    Changed(row);
    return true;
}

std::string TransferRows::BarText(const TransferRow& row)
{
    if (!row.caption.empty())
        return row.caption;
    // Reached once the caption was set to an empty text or never set: position 40 then shows
    // "40%", and position 0 shows nothing.
    if (row.position > 0)
        return fmt::format("{}%", row.position);
    return {};
}
