#pragma once

// The image list of a BLF document: a table over ImageListModel with the
// twelve columns, check-box icons in column 0, the list colours, and the
// presses, double clicks and context menu it forwards to the model.

#include "burnhold/core/image_list_model.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QTableView>

#include <functional>

class QMenu;

// The rows of an ImageListModel as a Qt table model.
class ImageListTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ImageListTableModel(ImageListModel& list, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The rows changed: the table shows them again.
    void Reload();
    // Image 0 an empty check box, image 1 a ticked one.
    const QIcon& CheckIcon(int icon) const { return m_icons[icon == 1 ? 1 : 0]; }

private:
    ImageListModel& m_list;
    QIcon m_icons[2];
};

class CFilePropertyView : public QTableView {
    Q_OBJECT
public:
    // Runs a command of the document (Edit menu and context menu) with the
    // first selected row and the selection mark.
    using CommandRunner = std::function<void(int id)>;

    CFilePropertyView(ImageListModel& list, CommandRunner run, QWidget* parent = nullptr);
    ~CFilePropertyView() override;

    ImageListModel& List() { return m_list; }
    ImageListTableModel* TableModel() const { return m_table; }
    // The first selected row (-1 none) and the row of the selection mark.
    int FirstSelectedRow() const;
    int SelectionMark() const;
    // The context menu for the last right press, its items enabled as the
    // list allows (shown by a right click; tests look at it).
    QMenu* BuildContextMenu();
    // Where a press at `pos` (viewport coordinates) hits: the row (-1 none)
    // and the hit flags (the icon of column 0, or the label).
    std::pair<int, unsigned> HitTest(const QPoint& pos) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FitColumns();

    ImageListModel& m_list;
    CommandRunner m_run;
    ImageListTableModel* m_table;
    QMenu* m_contextMenu = nullptr;
    QPoint m_rightClickPoint;
    bool m_tabColoured = false;
};
