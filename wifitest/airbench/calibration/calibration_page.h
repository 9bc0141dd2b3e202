// What the calibration pages have in common before their own controls
// exist: the dialog template, the borrowed connection handle the sheet
// copies in on every tab change, and the General page state they read.
#pragma once

#include <QWidget>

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

private:
    int m_dialogId;
    QString m_title;
    const CGeneralPageState* m_pGeneral = nullptr;
};
