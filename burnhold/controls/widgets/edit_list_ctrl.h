#pragma once

// The word list of the BLF dialogs: a report list whose cells are edited in
// place, as hexadecimal numbers or as text per column, and that grows
// through its "<add item>" row. The rules live in EditListModel.

#include "burnhold/controls/core/edit_list_model.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>

namespace bhctl {

class CHexItemEdit;

class EditListItemModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit EditListItemModel(QObject* parent = nullptr);
    EditListModel& Rules() { return m_rules; }
    const EditListModel& Rules() const { return m_rules; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void InsertColumn(int column, const QString& title);
    int InsertItem(int row, const QString& text);
    void SetItemText(int row, int column, const QString& text);
    void DeleteItem(int row);
    void DeleteAllItems();
    bool Click(int row, int column);
    void EndEdit(int row, const QString& text);
    void AddItem();
    void DeleteSelectedItem();

private:
    EditListModel m_rules;
    QStringList m_titles;
};

class CEditListCtrl : public QTableView {
    Q_OBJECT
public:
    explicit CEditListCtrl(QWidget* parent = nullptr);

    // The owner's list access.
    void InsertColumn(int column, const QString& title, int width);
    int InsertItem(int row, const QString& text);
    void SetItemText(int row, int column, const QString& text);
    QString GetItemText(int row, int column) const;
    int GetItemCount() const;
    void DeleteItem(int row);
    void DeleteAllItems();
    void SetColumnEditKind(int column, int kind);
    int GetSelectionMark() const;
    void SetSelectionMark(int row);
    bool Modified() const;
    void SetModified(bool modified);
    // The text every row the list made carries ("0x00000000").
    QString ItemData(int row) const;

    void AddItem();
    void DeleteSelectedItem();
    // The open in-place editor, or null.
    CHexItemEdit* EditControl() const;
    // Starts editing the row's cell in the column last chosen (the first
    // column when none is).
    void EditLabel(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void ShowSelectionMark();

    EditListItemModel* m_model;
};

}  // namespace bhctl
