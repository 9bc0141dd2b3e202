/*
 * Builds the main window by hand, without a layout: the tabs sit in a clipping viewport and are
 * moved by m_offset to scroll, with both bars, the notice and the exit button around it. DoModal
 * sets the window up once and then runs it; closing goes through done(), which ends the General
 * page first. A tab change by the user passes OnTabChanged, which hands the connection to the
 * calibration pages or sends the user back to General.
 */
#include "wifitest/airbench/main_sheet.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>

#include "wifitest/airbench/base/message_sink.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/trace.h"
#include "wifitest/airbench/program_look.h"

namespace {

constexpr int kBandHeight = 30;

// Turns the actions of a Qt slider into the scroll codes ScrollState works with; an action without
// a counterpart counts as the end of scrolling.
int ScrollCodeOf(int action)
{
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: return SB_LINEUP;
    case QAbstractSlider::SliderSingleStepAdd: return SB_LINEDOWN;
    case QAbstractSlider::SliderPageStepSub: return SB_PAGEUP;
    case QAbstractSlider::SliderPageStepAdd: return SB_PAGEDOWN;
    case QAbstractSlider::SliderMove: return SB_THUMBTRACK;
    case QAbstractSlider::SliderToMinimum: return SB_TOP;
    case QAbstractSlider::SliderToMaximum: return SB_BOTTOM;
    default: return SB_ENDSCROLL;
    }
}

}  // namespace

CMainSheet::CMainSheet(const QString& caption, QWidget* parent, int firstPage) : QDialog(parent)
{
    setWindowTitle(caption);
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint | Qt::WindowSystemMenuHint);
    setSizeGripEnabled(false);

    m_viewport = new QWidget(this);
    m_tabs = new QTabWidget(m_viewport);
    // The pages are members and yet become children of the tab widget. Members are destroyed
    // before the QDialog base deletes its children, and each page then leaves its parent by
    // itself, so none is deleted twice.
    m_tabs->addTab(&m_general, QString::fromUtf8(CGeneralPage::Caption()));
    m_tabs->addTab(&m_flash, m_flash.Title());
    m_tabs->addTab(&m_flashAC, m_flashAC.Title());
    // Set before the signal is connected, so choosing the first page does not pass the tab guard.
    m_tabs->setCurrentIndex(firstPage);
    m_flash.SetGeneralState(&m_general);
    m_flashAC.SetGeneralState(&m_general);
    m_register.SetGeneralState(&m_general);
    m_bluetooth.SetGeneralState(&m_general);
    connect(m_tabs, &QTabWidget::currentChanged, this, &CMainSheet::OnTabChanged);

    m_exit = new QPushButton(QStringLiteral("E&xit"), this);
    connect(m_exit, &QPushButton::clicked, this, &QDialog::accept);

    m_vBar = new QScrollBar(Qt::Vertical, this);
    m_hBar = new QScrollBar(Qt::Horizontal, this);
    // At this point the bar has moved its slider but not yet its value; putting the slider where
    // ScrollState ended keeps the two from drifting apart.
    connect(m_vBar, &QScrollBar::actionTriggered, this, [this](int action) {
        OnVScroll(ScrollCodeOf(action), m_vBar->sliderPosition());
        m_vBar->setSliderPosition(m_vScroll.Position());
    });
    connect(m_hBar, &QScrollBar::actionTriggered, this, [this](int action) {
        OnHScroll(ScrollCodeOf(action), m_hBar->sliderPosition());
        m_hBar->setSliderPosition(m_hScroll.Position());
    });

    QSize size = m_tabs->sizeHint() + QSize(m_vBar->sizeHint().width(), m_hBar->sizeHint().height() + kBandHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize());
    resize(size);
}

CMainSheet::~CMainSheet()
{
    // The pages leave the tabs as they are destroyed; that is no tab change
    // of the user's.
    disconnect(m_tabs, nullptr, this, nullptr);
    // After a close through done() this is the second call, so OnDestroy must bear being repeated.
    m_general.OnDestroy();
}

bool CMainSheet::OnInitDialog()
{
    if (m_initialised)
        return true;
    m_initialised = true;
    setWindowIcon(AirbenchIcon());
    m_general.OnInitDialog();
    m_tabs->resize(m_tabs->sizeHint());
    // The scroll ranges are the client area as it is now.
    m_vScroll.SetRange(0, height());
    m_hScroll.SetRange(0, width());
    // The bars get the same ranges as ScrollState, so positions carry over one to one. A later
    // resize leaves them as they are.
    m_vBar->setRange(0, height());
    m_hBar->setRange(0, width());
    PlaceContents();
    return true;
}

int CMainSheet::DoModal()
{
    OnInitDialog();
    return exec();
}

void CMainSheet::done(int result)
{
    // The page ends with the sheet: an open connection is closed first.
    m_general.OnDestroy();
    QDialog::done(result);
}

void CMainSheet::OnTabChanged(int index)
{
    // The change made by ReturnToGeneral lands here. Without this exit a missing connection would
    // raise the box a second time.
    if (m_returning) {
        m_returning = false;
        return;
    }
    // The user asked to leave the tab.
    bool refused = false;
    if (g_hDUT.load() == nullptr) {
        AppMessages().Show("Please open connection first!", "Error", MsgIcon::Error);
        refused = true;
    } else {
        m_flash.m_hDUT = g_hDUT;
        m_flashAC.m_hDUT = g_hDUT;
        m_register.m_hDUT = g_hDUT;
    }
    // The tab has changed: the 11n page is no place for a running test.
    if (!refused && g_bTesting != 0 && index == 1) {
        AppMessages().Show("Please stop testing first!", "Error", MsgIcon::Error);
        refused = true;
    }
    if (refused) {
        // The tab widget is still announcing the change, so going back waits for the event loop.
        QTimer::singleShot(0, this, &CMainSheet::ReturnToGeneral);
        return;
    }
    // A calibration page sets itself up when it is first brought up, with
    // the connection it has just been handed.
    if (auto* page = qobject_cast<CCalibrationPage*>(m_tabs->widget(index)))
        page->Activate();
}

void CMainSheet::ReturnToGeneral()
{
    // Selecting the current tab sends no signal, so m_returning would stay set and swallow the
    // user's next tab change.
    if (m_tabs->currentIndex() == 0)
        return;
    m_returning = true;
    m_tabs->setCurrentIndex(0);
}

void CMainSheet::OnVScroll(int code, int thumb)
{
    if (code == SB_THUMBTRACK)
        AirbenchTrace("nPos1:" + std::to_string(m_vScroll.Position()) + " nPos1:" + std::to_string(thumb) + "/n");
    if (const auto dy = m_vScroll.OnVScroll(code, thumb)) {
        m_offset.ry() += *dy;
        PlaceContents();
    }
    // setValue does not emit actionTriggered, so this cannot call back into the scroll handler.
    m_vBar->setValue(m_vScroll.Position());
}

void CMainSheet::OnHScroll(int code, int thumb)
{
    if (const auto dx = m_hScroll.OnHScroll(code, thumb)) {
        m_offset.rx() += *dx;
        PlaceContents();
    }
    m_hBar->setValue(m_hScroll.Position());
}

void CMainSheet::PlaceContents()
{
    const int bar = m_vBar->sizeHint().width();
    const int hbar = m_hBar->sizeHint().height();
    const int w = width();
    const int h = height();
    // In a window of 800 x 600 with bars 16 thick the viewport is 784 wide and 600 - 16 - 30 = 554
    // high.
    m_viewport->setGeometry(0, 0, w - bar, h - hbar - kBandHeight);
    m_vBar->setGeometry(w - bar, 0, bar, h - hbar - kBandHeight);
    m_hBar->setGeometry(0, h - hbar - kBandHeight, w - bar, hbar);
    m_tabs->move(m_offset);
    const QSize exit = m_exit->sizeHint();
    m_exit->setGeometry(w - exit.width() - 8, h - kBandHeight + (kBandHeight - exit.height()) / 2, exit.width(),
                        exit.height());
}

void CMainSheet::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    PlaceContents();
}

void CMainSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect band(8, height() - kBandHeight, width() - 8, kBandHeight);
    painter.fillRect(band, palette().color(QPalette::Button));
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(band, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromUtf8(Notice()));
}
