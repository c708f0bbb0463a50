/*
 * A table model that reads rows straight from a HexViewRange without copying. SetRange resets the
 * model, and RefreshRows reports changed rows within a clamped span. CellText formats the address,
 * byte or text column on demand, and it serves both data and the vertical header.
 */
#include "HexViewModel.h"

HexViewModel::HexViewModel(QObject* parent) : QAbstractTableModel(parent) {}

void HexViewModel::SetRange(const HexViewRange& range) {
    // A full reset is used because the row count and the data pointer may both change.
    beginResetModel();
    range_ = range;
    // A range with no data shows no rows, so CellText never reads through a null pointer.
    if (!range_.Data()) range_.Rows = 0;
    endResetModel();
}

void HexViewModel::Clear() {
    SetRange(HexViewRange{});
}

void HexViewModel::RefreshRows(uint32_t row, uint32_t count) {
    if (row >= range_.Rows || count == 0) return;
    // The span is clamped to the last row: with 10 rows, RefreshRows(8, 5) repaints rows 8 and 9.
    const uint32_t last = std::min(range_.Rows - 1, row + count - 1);
    emit dataChanged(index(static_cast<int>(row), 0),
                     index(static_cast<int>(last), ColumnCount - 1), {Qt::DisplayRole});
}

int HexViewModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(range_.Rows);
}

int HexViewModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString HexViewModel::CellText(int row, int column) const {
    if (row < 0 || static_cast<uint32_t>(row) >= range_.Rows || column < 0 || column >= ColumnCount)
        return {};
    // Row r starts at byte r * 16. Column 0 is the address, columns 1 to 16 are bytes 0 to 15, and
    // column 17 is the whole line as text.
    const uint8_t* line = range_.Data() + static_cast<size_t>(row) * 16;
    std::string t;
    if (column == 0)
        t = HexAddressText(range_.BaseAddress + static_cast<uint32_t>(row) * 16);
    else if (column <= 16)
        t = HexByteText(line[column - 1]);
    else
        t = HexLineText(line, 16);
    // Latin-1 is used because the hex texts are plain single-byte characters.
    return QString::fromLatin1(t.data(), static_cast<qsizetype>(t.size()));
}

QVariant HexViewModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    return CellText(index.row(), index.column());
}

QVariant HexViewModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    // The rows' header is the fixed address column.
    if (orientation == Qt::Vertical) return CellText(section, 0);
    // Columns 0 and 17 get an empty header.
    if (section >= 1 && section <= 16) return QString::fromStdString(HexHeaderText(section));
    return QString();
}
