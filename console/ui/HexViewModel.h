// The model behind the hex views HexViewer and EEPDataView: one 16-byte line
// per row (address, 16 bytes, the bytes as text), each cell formatted when
// the view asks for it, so a 4 MiB image (262,144 rows) costs no memory of
// its own. The horizontal header is the fixed header row ("  0" to "  F");
// the vertical header, the fixed first column, shows each row's address
// (column 0's text).
// Row r of the model is grid row r + 1 of a string grid with a header row.
#pragma once

#include <QAbstractTableModel>

#include "project/ImageFiles.h"

class HexViewModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    static constexpr int ColumnCount = 18;
    explicit HexViewModel(QObject* parent = nullptr);

    // Shows the rows of range (the bytes stay where they are; the model reads them).
    void SetRange(const HexViewRange& range);
    // No data rows: the header row alone.
    void Clear();
    const HexViewRange& Range() const { return range_; }
    // Redraws count rows from row.
    void RefreshRows(uint32_t row, uint32_t count);
    // The text of a cell, as the view shows it.
    QString CellText(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    HexViewRange range_;
};
