/*
 * Shows the ports of a run as table rows and paints their progress as bars. TransferRows holds the
 * data and reports each change through a callback, which the table model turns into Qt signals
 * that make the view repaint. The bar's delegate reads position and text back through the model's
 * roles. Column widths are worked out at construction and again on each resize. Clearing the rows
 * from the context menu goes through the model and is then announced by a signal.
 */
#include "burnhold/widgets/file_transfer_view.h"

#include "burnhold/core/command_ids.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

// Together 345 pixels, which is why taking 290 off the client width makes the four columns 55
// wider than the view.
constexpr int kColumnWidths[] = {105, 120, 120};
// The fourth column takes the client width less this, as the bars always
// did: the four together are 55 pixels wider than the view.
constexpr int kLastColumnLess = 290;
constexpr int kClearViewContext = 32858;

// Red is in the low byte, the reverse of the usual 0xRRGGBB order: 0x0000FF is pure red here.
QColor FromColorRef(uint32_t ref)
{
    return QColor(ref & 0xFF, (ref >> 8) & 0xFF, (ref >> 16) & 0xFF);
}

}  // namespace

TransferTableModel::TransferTableModel(QObject* parent) : QAbstractTableModel(parent)
{
    m_rows.SetChanged([this](int row) {
        // A negative row stands for the table as a whole and resets it; any other number repaints
        // just that row, across all its columns.
        if (row < 0) {
            beginResetModel();
            endResetModel();
        } else {
            emit dataChanged(index(row, 0), index(row, TransferRows::kColumns - 1));
        }
    });
}

int TransferTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.Rows().size());
}

int TransferTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : TransferRows::kColumns;
}

QVariant TransferTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= m_rows.Rows().size())
        return {};
    const TransferRow& row = m_rows.Rows()[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    // The edit role gives the same text as the display, so an editor opens with what the cell
    // shows.
    case Qt::EditRole:
    case Qt::ToolTipRole:
        switch (index.column()) {
        case 0: return QString::fromStdString(row.device);
        case 1: return QString::fromStdString(row.port);
        case 2: return QString::fromStdString(row.state);
        default: return QString::fromStdString(TransferRows::BarText(row));
        }
    case kPositionRole: return row.position;
    case Qt::TextAlignmentRole: return int(Qt::AlignCenter);
    case Qt::BackgroundRole: return FromColorRef(CFileTransferView::kBackground);
    default: return {};
    }
}

QVariant TransferTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= TransferRows::kColumns)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(TransferRows::kColumnTitles[section]);
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    return {};
}

Qt::ItemFlags TransferTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    // Columns 0 to 2 hold text and can be edited; the bar in column 3 cannot. The view's
    // double-click handler relies on this flag.
    if (index.column() < 3)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool TransferTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid())
        return false;
    return m_rows.EditCell(index.row(), index.column(), value.toString().toStdString());
}

void ListProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    const QRect cell = option.rect.adjusted(1, 1, -1, -1);
    const QPalette& palette = option.palette;
    // Positions outside 0 to 100 are clamped, so the filled part never leaves the cell. At 25 in a
    // cell 200 pixels wide, bar is 50 wide and rest 150.
    const double fraction = std::clamp(index.data(TransferTableModel::kPositionRole).toInt(), 0, 100) / 100.0;
    const int filled = int(cell.width() * fraction);
    const QRect bar(cell.left(), cell.top(), filled, cell.height());
    const QRect rest(cell.left() + filled, cell.top(), cell.width() - filled, cell.height());
    painter->save();
    painter->fillRect(bar, palette.color(QPalette::Highlight));
    painter->fillRect(rest, palette.color(QPalette::Base));
    const QString text = index.data(Qt::DisplayRole).toString();
    if (!text.isEmpty()) {
        painter->setFont(option.font);
        // The text is drawn twice at the same place, each time clipped to one part, so a letter
        // crossing the bar's edge changes colour exactly there.
        painter->setClipRect(bar);
        painter->setPen(palette.color(QPalette::HighlightedText));
        painter->drawText(cell, Qt::AlignCenter, text);
        painter->setClipRect(rest);
        painter->setPen(palette.color(QPalette::Highlight));
        painter->drawText(cell, Qt::AlignCenter, text);
    }
    // Drops the clip, font and pen set above, which would otherwise carry over into the cells
    // painted next with this painter.
    painter->restore();
}

CFileTransferView::CFileTransferView(QWidget* parent) : QTableView(parent), m_model(new TransferTableModel(this))
{
    setObjectName(QStringLiteral("fileTransferView"));
    setModel(m_model);
    setItemDelegateForColumn(3, new ListProgressDelegate(this));
    setSelectionMode(QAbstractItemView::NoSelection);
    // Nothing is selected or current here: no focus frame on a cell.
    setFocusPolicy(Qt::NoFocus);
    setEditTriggers(QAbstractItemView::DoubleClicked);
    setShowGrid(true);
    setWordWrap(false);
    verticalHeader()->hide();
    horizontalHeader()->setHighlightSections(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, FromColorRef(kBackground));
    setPalette(colours);
    // Has to follow setModel(), as the header has no columns to size before that.
    LayOutColumns();
}

void CFileTransferView::LayOutColumns()
{
    // The columns start at their own widths and grow where the widest
    // label or state of this font would not fit on one line.
    static const char* const kWidest[] = {"Device USB Port 00", "1-10.10.10", "Waiting for UE Upload data"};
    const QFontMetrics metrics(font());
    int first = 0;
    for (int column = 0; column < 3; ++column) {
        // The 12 pixels leave room around the text: a label 130 pixels wide asks for 142 and so
        // widens a column of 120.
        const int width =
            std::max(kColumnWidths[column], metrics.horizontalAdvance(QString::fromLatin1(kWidest[column])) + 12);
        setColumnWidth(column, width);
        first += width;
    }
    // The bar takes the rest, as much wider than the view as ever; a view
    // narrower than the first three columns keeps a bar wide enough to
    // read its percentage.
    const int grown = first - (kColumnWidths[0] + kColumnWidths[1] + kColumnWidths[2]);
    // What the first three columns grew is taken from the bar, keeping the total the same. For a
    // view 600 wide the bar gets 310, or 290 once the others have grown by 20; both add up to 655.
    // Below 100 the minimum wins and the total grows instead.
    setColumnWidth(3, std::max(viewport()->width() - kLastColumnLess - grown, 100));
}

void CFileTransferView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    // The bar depends on the viewport's width, so each resize lays out all four columns anew;
    // widths dragged by the user are replaced as well.
    LayOutColumns();
}

void CFileTransferView::mousePressEvent(QMouseEvent* event)
{
    // A single left press neither selects a row nor starts anything.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void CFileTransferView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click edits the cell's text in the list only; the press
    // before it was swallowed, so the edit starts here.
    const QModelIndex index = indexAt(event->position().toPoint());
    // The flags are checked here because edit() is called directly. Other buttons, the bar and the
    // empty area go on to the base class.
    if (event->button() == Qt::LeftButton && index.isValid() && (m_model->flags(index) & Qt::ItemIsEditable)) {
        edit(index);
        event->accept();
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
}

void CFileTransferView::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu can live on the stack because exec() returns only after it has closed, with the
    // chosen action already run.
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("ProcMenu"));
    QAction* clear = menu.addAction(QStringLiteral("Clear View"));
    clear->setObjectName(QStringLiteral("command_%1").arg(kClearViewContext));
    connect(clear, &QAction::triggered, this, [this] {
        // The rows go before the signal, so its receivers run after the clearing.
        m_model->ClearRows();
        emit RowsCleared();
    });
    menu.exec(event->globalPos());
}
