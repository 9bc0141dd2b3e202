#pragma once

// The download-status view: one row per port of a multi-device run with
// its label, port name, process state and a progress bar painted in the
// last cell. The rows and their rules live in TransferRows; this only
// shows them.

#include "burnhold/core/transfer_rows.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>

class TransferTableModel : public QAbstractTableModel, public StatusBoard {
    Q_OBJECT
public:
    explicit TransferTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    void ClearRows() override { m_rows.ClearRows(); }
    void AddDeviceRow(const std::string& port) override { m_rows.AddDeviceRow(port); }
    bool SetDeviceState(const std::string& port, int32_t code) override { return m_rows.SetDeviceState(port, code); }
    bool SetDevicePercent(int32_t percent, const std::string& port) override
    {
        return m_rows.SetDevicePercent(percent, port);
    }
    bool SetDeviceProgressText(const std::string& port, const std::string& text) override
    {
        return m_rows.SetDeviceProgressText(port, text);
    }
    bool MarkDevice(const std::string& port) override { return m_rows.MarkDevice(port); }
    bool RemoveDeviceRows(const std::string& port) override { return m_rows.RemoveDeviceRows(port); }

    const TransferRows& Rows() const { return m_rows; }

    // The role of column 3 that carries the bar's position (0 to 100).
    static constexpr int kPositionRole = Qt::UserRole + 1;

private:
    TransferRows m_rows;
};

// The bar of column 3: the filled part in the highlight colour, the text
// over it in the window colour and over the rest in the highlight colour.
class ListProgressDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class CFileTransferView : public QTableView {
    Q_OBJECT
public:
    static constexpr uint32_t kBackground = 0xF1E6BE;  // COLORREF: blue 0xF1, green 0xE6, red 0xBE

    explicit CFileTransferView(QWidget* parent = nullptr);

    TransferTableModel& Model() { return *m_model; }
    StatusBoard& Board() { return *m_model; }

signals:
    // The view's own Clear View ran.
    void RowsCleared();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void LayOutColumns();

    TransferTableModel* m_model;
};
