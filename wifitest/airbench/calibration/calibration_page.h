// What the calibration pages have in common before their own controls
// exist: the dialog template, the borrowed connection handle the sheet
// copies in on every tab change, and the General page state they read.
#pragma once

#include <QWidget>

#include <string>

#include "wifitest/airbench/base/controls.h"
#include "wifitest/airbench/base/general_state.h"
#include "wifitest/airbenchapi/airbenchapi.h"

class CCalibrationPage : public QWidget {
    Q_OBJECT
public:
    CCalibrationPage(int dialogId, const QString& title, QWidget* parent = nullptr);

    int DialogId() const { return m_dialogId; }
    const QString& Title() const { return m_title; }
    // The General page's state (two-WLAN flag and saved selections); the
    // sheet hands it over when it builds the pages.
    void SetGeneralState(const CGeneralPageState* state) { m_pGeneral = state; }
    const CGeneralPageState* GeneralState() const { return m_pGeneral; }

    // Borrowed from the General page; never closed here.
    DUTContext* m_hDUT = nullptr;

    // ---- Helpers of every calibration page ----
    // The page's set-up by board and chip; InitOnce runs it the first time
    // the sheet shows the page, with the connection's handle already set.
    virtual bool OnInitDialog() { return true; }
    void InitOnce();
    bool Initialised() const { return m_initDone; }
    // The last step of a write sequence: the plain commands before it count
    // as done even when the line never reached the device, so the page asks
    // the device for something it always answers (the chip name of
    // interface n). False, after its box, when no answer comes.
    bool ConfirmWrite(int n);
    // A box with the caption "Error" and the error icon.
    static void ShowError(const std::string& text);

    // ---- Controls by dialog id ----
    QWidget* control(int id) const { return m_controls.control(id); }
    QComboBox* combo(int id) const { return m_controls.combo(id); }
    QLineEdit* edit(int id) const { return m_controls.edit(id); }
    const ControlRegistry& Controls() const { return m_controls; }

protected:
    ControlRegistry m_controls;

private:
    int m_dialogId;
    QString m_title;
    const CGeneralPageState* m_pGeneral = nullptr;
    bool m_initDone = false;
};
