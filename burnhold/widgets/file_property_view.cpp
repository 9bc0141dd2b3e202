/*
 * Shows an image list as a table and turns mouse input into hits on that list and commands for the
 * document. The table model keeps no copy of the rows: it reads them from the list on demand. When
 * the list changes, its listener resets the table, puts the selection back and refits the columns.
 * A press records its hit in the list before anything acts on it. The list must outlive the view,
 * whose destructor still calls it.
 */
#include "burnhold/widgets/file_property_view.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTabBar>

using namespace imagelist;

namespace {

// The hit-test value of a press on a row's text.
constexpr unsigned kHitOnLabel = 4;

// Red is in bits 16 to 23 and blue in the low byte: 0xFF8000 gives red 255, green 128, blue 0.
QColor Rgb(uint32_t rgb)
{
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Rows are selected whole: no cell draws a focus frame of its own.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The option arrives const, so the focus flag is cleared in a copy; selection and the
        // other state flags stay as they were.
        QStyleOptionViewItem plain(option);
        plain.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, plain, index);
    }
};

}  // namespace

ImageListTableModel::ImageListTableModel(ImageListModel& list, QObject* parent) : QAbstractTableModel(parent), m_list(list)
{
    // The strip of bitmap 322: 16 pixels per image.
    const QPixmap strip(QStringLiteral(":/burnhold/strip322.xpm"));
    // Image 0 is cut at x = 0 and image 1 at x = 16; CheckIcon() hands them out by the same
    // numbers.
    for (int i = 0; i < 2; ++i)
        m_icons[i] = QIcon(strip.copy(i * 16, 0, 16, 16));
}

int ImageListTableModel::rowCount(const QModelIndex& parent) const
{
    // A table's cells have no children, so a valid parent has no rows; only the root reports the
    // list's count.
    return parent.isValid() ? 0 : m_list.RowCount();
}

int ImageListTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant ImageListTableModel::data(const QModelIndex& index, int role) const
{
    // The list can shrink before the table is reset, so an index may still name a row that is
    // gone; it gets an empty value instead of reaching Row().
    if (!index.isValid() || index.row() >= m_list.RowCount())
        return {};
    const ImageListRow& row = m_list.Row(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        // The state column is told by its icon alone, under DecorationRole, so it offers neither
        // text nor tooltip.
        if (index.column() == kState)
            return {};
        return QString::fromStdString(row.text[static_cast<size_t>(index.column())]);
    case Qt::DecorationRole:
        return index.column() == kState ? QVariant(CheckIcon(row.icon)) : QVariant();
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignVCenter |
                                   (Columns()[static_cast<size_t>(index.column())].align == Align::Left
                                        ? Qt::AlignLeft
                                        : Qt::AlignHCenter));
    case Qt::BackgroundRole:
        return Rgb(kListColour);
    default:
        return {};
    }
}

QVariant ImageListTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    const ColumnSpec& column = Columns()[static_cast<size_t>(section)];
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(column.title);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignVCenter | (column.align == Align::Left ? Qt::AlignLeft : Qt::AlignHCenter));
    return {};
}

void ImageListTableModel::Reload()
{
    // The rows have already changed when this runs, so nothing stands between the two calls. A
    // reset makes views drop their selection and current cell, which is why the view's listener
    // saves both first.
    beginResetModel();
    endResetModel();
}

CFilePropertyView::CFilePropertyView(ImageListModel& list, CommandRunner run, QWidget* parent)
    : QTableView(parent), m_list(list), m_run(std::move(run)), m_table(new ImageListTableModel(list, this))
{
    setObjectName(QStringLiteral("imageList"));
    // The model is set early because the header has no sections to size, and the view no selection
    // model, until then.
    setModel(m_table);
    setItemDelegate(new RowDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setIconSize(QSize(16, 16));
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setMinimumSectionSize(16);
    for (int column = 0; column < kColumnCount; ++column)
        setColumnWidth(column, Columns()[static_cast<size_t>(column)].width);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Rgb(kListColour));
    colours.setColor(QPalette::Text, Qt::black);
    setPalette(colours);

    // A change of the rows keeps the selection where the rows allow.
    m_list.SetListener([this] {
        // Rows are kept as plain numbers, since the reset invalidates every model index. The
        // selection therefore follows positions, not images: with rows 1 and 4 selected and the
        // list cut to four rows, row 1 is selected again and row 4 is dropped.
        QList<int> selected;
        for (const QModelIndex& index : selectionModel()->selectedRows())
            selected.append(index.row());
        const int current = currentIndex().row();
        m_table->Reload();
        for (int row : selected)
            if (row < m_table->rowCount())
                selectionModel()->select(m_table->index(row, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves the current cell without touching the selection just restored.
        if (current >= 0 && current < m_table->rowCount())
            selectionModel()->setCurrentIndex(m_table->index(current, 0), QItemSelectionModel::NoUpdate);
        // The new rows may hold longer texts than the columns were fitted for.
        FitColumns();
    });
    FitColumns();
}

void CFilePropertyView::FitColumns()
{
    // The columns open at their set widths and grow where a title or a
    // text of this font would be cut; they never shrink.
    for (int column = 0; column < kColumnCount; ++column) {
        // The larger of the cells' and the title's hints counts. A column 60 wide that needs 75
        // becomes 75; one that needs 40 stays at 60.
        const int needed = std::max(sizeHintForColumn(column), horizontalHeader()->sectionSizeHint(column));
        if (columnWidth(column) < needed)
            setColumnWidth(column, needed);
    }
}

CFilePropertyView::~CFilePropertyView()
{
    // The listener captures this view, and the list belongs to someone else; left in place, it
    // would be called on a destroyed view at the next change.
    m_list.SetListener({});
}

int CFilePropertyView::FirstSelectedRow() const
{
    int first = -1;
    // The selected rows come in no promised order, so the smallest is searched for: 5 and 2 give
    // 2, and no selection leaves -1.
    for (const QModelIndex& index : selectionModel()->selectedRows())
        if (first < 0 || index.row() < first)
            first = index.row();
    return first;
}

int CFilePropertyView::SelectionMark() const
{
    // The mark is the current cell's row, which need not be selected, for example after a Ctrl
    // click has deselected it.
    return currentIndex().isValid() ? currentIndex().row() : -1;
}

std::pair<int, unsigned> CFilePropertyView::HitTest(const QPoint& pos) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return {-1, 0};
    unsigned flags = kHitOnLabel;
    if (index.column() == kState) {
        // The check box sits where the style draws the decoration.
        const QRect cell = visualRect(index);
        // The style is asked for the icon's place with an option set up as for painting. Either
        // check image would do here, as both have the same size.
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = cell;
        option.features |= QStyleOptionViewItem::HasDecoration;
        option.decorationSize = iconSize();
        option.icon = m_table->CheckIcon(0);
        const QRect icon = style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, this);
        // One pixel of slack on each side: an icon covering x 4 to 19 also takes presses at 3 and
        // 20.
        if (icon.adjusted(-1, -1, 1, 1).contains(pos))
            flags = kHitOnIcon;
    }
    return {index.row(), flags};
}

void CFilePropertyView::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
        const auto [row, flags] = HitTest(pos);
        // The hit is recorded before OnLeftButtonDown() is asked and before a context menu is
        // built, so both find the list knowing this press. A press below the rows records row -1.
        m_list.SetHit(row, flags);
    }
    if (event->button() == Qt::RightButton)
        m_rightClickPoint = pos;
    // When the list answers false, the press ends here: the base class never sees it, so selection
    // and current cell stay unchanged.
    if (event->button() == Qt::LeftButton && !m_list.OnLeftButtonDown())
        return;
    QTableView::mousePressEvent(event);
}

void CFilePropertyView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The first press of the double click was the press (an icon press has
    // switched its row already); this is the double click alone.
    if (event->button() != Qt::LeftButton)
        return;
    // The row passed is the first selected one, not the one under the cursor. The base class is
    // not called, so its own double-click handling does not run.
    m_list.OnDoubleClick(FirstSelectedRow());
}

QMenu* CFilePropertyView::BuildContextMenu()
{
    // Each call replaces the last menu, so a returned pointer holds only until the next call. The
    // view is the parent and deletes the final one.
    delete m_contextMenu;
    m_contextMenu = new QMenu(QStringLiteral("ListMenu"), this);
    m_contextMenu->setObjectName(QStringLiteral("listMenu_362"));
    const ContextMenuState state = m_list.ContextMenu();
    auto add = [this](int id, const char* text, bool enabled) {
        QAction* action = m_contextMenu->addAction(QString::fromLatin1(text));
        action->setObjectName(QStringLiteral("command_%1").arg(id));
        action->setEnabled(enabled);
        // The menu carries out nothing itself: choosing an item passes its id to the runner given
        // to the constructor.
        connect(action, &QAction::triggered, this, [this, id] { m_run(id); });
    };
    add(cmd::kCheckAllImages, "Check All Images", state.checkAll);
    m_contextMenu->addSeparator();
    add(cmd::kAdd, "Add", state.add);
    add(cmd::kModify, "Modify", state.modify);
    add(cmd::kDelete, "Delete", state.remove);
    add(cmd::kMoveUp, "Move Up", state.moveUp);
    add(cmd::kMoveDown, "Move Down", state.moveDown);
    m_contextMenu->addSeparator();
    add(cmd::kSortByFlashAddress, "Sort by FlashAddress", state.sort);
    return m_contextMenu;
}

void CFilePropertyView::contextMenuEvent(QContextMenuEvent* event)
{
    // A menu opened from the keyboard has no press behind it, so the current row stands in as a
    // label hit and the menu opens at its cell's centre. Without a current row the hit is -1 and
    // the menu opens at the viewport's corner.
    if (event->reason() != QContextMenuEvent::Mouse) {
        const QModelIndex current = currentIndex();
        m_list.SetHit(current.isValid() ? current.row() : -1, kHitOnLabel);
        m_rightClickPoint = current.isValid() ? visualRect(current).center() : QPoint(0, 0);
    }
    QMenu* menu = BuildContextMenu();
    menu->exec(viewport()->mapToGlobal(m_rightClickPoint));
}

void CFilePropertyView::showEvent(QShowEvent* event)
{
    QTableView::showEvent(event);
    // The flag is set only once a sub-window was found, so a view first shown outside one tries
    // again at its next show.
    if (m_tabColoured)
        return;
    // The document's tab takes its colour, shown as the tab's icon.
    for (QWidget* up = parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (auto* sub = qobject_cast<QMdiSubWindow*>(up)) {
            QPixmap swatch(16, 16);
            swatch.fill(Rgb(kTabColour));
            QPainter painter(&swatch);
            painter.setPen(Rgb(kTabColour).darker(140));
            // A one-pixel outline reaches one pixel past the given size, so 15 by 15 frames the
            // whole 16 by 16 swatch.
            painter.drawRect(0, 0, 15, 15);
            painter.end();
            sub->setWindowIcon(QIcon(swatch));
            m_tabColoured = true;
            break;
        }
    }
}
