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

    // ---- Set-up when first shown ----
    // The sheet calls Activate whenever the user brings the page up (after
    // it has copied the connection handle in); the page's own set-up runs
    // the first time only, as a dialog's does when its window is made.
    void Activate();
    bool Initialised() const { return m_initialised; }
    virtual bool OnInitDialog() { return true; }

    // ---- Controls by dialog id ----
    QWidget* control(int id) const { return m_controls.control(id); }
    QComboBox* combo(int id) const { return m_controls.combo(id); }
    QLineEdit* edit(int id) const { return m_controls.edit(id); }
    QAbstractButton* button(int id) const { return m_controls.button(id); }
    const ControlRegistry& Controls() const { return m_controls; }

    // ---- Helpers of the calibration pages ----
    // The last step of a write sequence: the plain commands before it count
    // as done even when the line never reached the device, so the page asks
    // the device for something it always answers (the chip name of
    // interface n). False, after its box, when no answer comes.
    bool ConfirmWrite(int n);
    // A box with the caption "Error" and the error icon.
    static void ShowError(const std::string& text);
    // Two-WLAN flag of the General page (0 without a General page).
    int MultiWlan() const { return m_pGeneral != nullptr ? m_pGeneral->m_bMultiWlan.load() : 0; }

protected:
    ControlRegistry m_controls;

private:
    bool m_initialised = false;
    int m_dialogId;
    QString m_title;
    const CGeneralPageState* m_pGeneral = nullptr;
};
