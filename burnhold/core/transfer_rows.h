#pragma once

// The download-status board without a window: one row per USB port that
// reported a device in a multi-device run, with its label, port name,
// process state and progress bar (position and caption). The main frame
// drives it from the engine's records; the Qt view shows it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The process-state names by record kind; empty for a kind without one.
const char* ProcessStateText(int32_t kind);

// What the main frame calls on the download-status view, keyed by the
// record's port name.
class StatusBoard {
public:
    virtual ~StatusBoard() = default;
    virtual void ClearRows() = 0;
    virtual void AddDeviceRow(const std::string& port) = 0;
    virtual bool SetDeviceState(const std::string& port, int32_t code) = 0;
    virtual bool SetDevicePercent(int32_t percent, const std::string& port) = 0;
    virtual bool SetDeviceProgressText(const std::string& port, const std::string& text) = 0;
    virtual bool MarkDevice(const std::string& port) = 0;
    virtual bool RemoveDeviceRows(const std::string& port) = 0;
};

struct TransferRow {
    // The record's port name the row is found by; an edit of the shown
    // port text leaves it.
    std::string key;
    std::string device;  // "Device USB Port <n>"
    std::string port;
    std::string state;
    int32_t position = 0;
    // Shown on the bar in place of the percentage when not empty.
    std::string caption;
    bool marked = false;
};

class TransferRows : public StatusBoard {
public:
    static constexpr int kColumns = 4;
    static constexpr const char* kColumnTitles[kColumns] = {"Device", "Socket Address", "Process State",
                                                            "Process Progress"};

    // Told after every change: the row changed, or -1 when rows came or went.
    void SetChanged(std::function<void(int row)> changed) { m_changed = std::move(changed); }

    void ClearRows() override;
    void AddDeviceRow(const std::string& port) override;
    bool SetDeviceState(const std::string& port, int32_t code) override;
    bool SetDevicePercent(int32_t percent, const std::string& port) override;
    bool SetDeviceProgressText(const std::string& port, const std::string& text) override;
    bool MarkDevice(const std::string& port) override;
    // The port's own row goes; the rows below move up.
    bool RemoveDeviceRows(const std::string& port) override;

    // A cell edited by the user (columns 0 to 2): only the list changes.
    bool EditCell(int row, int column, const std::string& text);

    const std::vector<TransferRow>& Rows() const { return m_rows; }
    int Find(const std::string& port) const;
    // The text of a bar: the caption, else the percentage when above 0.
    static std::string BarText(const TransferRow& row);

private:
    void Changed(int row);

    std::vector<TransferRow> m_rows;
    int m_deviceCounter = 0;
    std::function<void(int)> m_changed;
};
