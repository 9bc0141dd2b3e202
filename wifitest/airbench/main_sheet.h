// The program's only top-level window: the General page and the two
// calibration pages as tabs, the tab guard that keeps the user on General
// until a connection is open (and off the 11n page while a test runs), one
// "E&xit" button and scrolling of the whole sheet.
#pragma once

#include <QDialog>

#include "wifitest/airbench/base/scroll_state.h"
#include "wifitest/airbench/calibration/bluetooth_page.h"
#include "wifitest/airbench/calibration/flash_page.h"
#include "wifitest/airbench/calibration/flash_page_ac.h"
#include "wifitest/airbench/calibration/register_page.h"
#include "wifitest/airbench/general_page.h"

class QPushButton;
class QScrollBar;
class QTabWidget;

class CMainSheet : public QDialog {
    Q_OBJECT
public:
    CMainSheet(const QString& caption = QString(), QWidget* parent = nullptr, int firstPage = 0);
    ~CMainSheet() override;

    // Fills the pages and sets up the window; DoModal runs it once before
    // showing the sheet.
    bool OnInitDialog();
    int DoModal();

    QTabWidget* Tabs() const { return m_tabs; }
    QPushButton* ExitButton() const { return m_exit; }

    // A scroll request of the vertical or horizontal bar with its code.
    void OnVScroll(int code, int thumb);
    void OnHScroll(int code, int thumb);
    const ScrollState& VScroll() const { return m_vScroll; }
    const ScrollState& HScroll() const { return m_hScroll; }
    // The fixed notice painted in the band above the bottom edge.
    static const char* Notice() { return "WiFi production test"; }

    // The pages, held by value in this order.
    CGeneralPage m_general;
    CFlashPage m_flash;
    CRegisterPage m_register;
    CFlashPage_AC m_flashAC;
    CBluetoothPage m_bluetooth;

    void done(int result) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnTabChanged(int index);
    void ReturnToGeneral();
    void PlaceContents();

    QWidget* m_viewport = nullptr;
    QWidget* m_contents = nullptr;
    QTabWidget* m_tabs = nullptr;
    QPushButton* m_exit = nullptr;
    QScrollBar* m_vBar = nullptr;
    QScrollBar* m_hBar = nullptr;
    ScrollState m_vScroll;
    ScrollState m_hScroll;
    QPoint m_offset;
    bool m_initialised = false;
    // Set while the sheet itself brings General back: that change is no
    // request of the user and raises no box.
    bool m_returning = false;
};
