/*
 * A dialog for choosing a chip part, with a series list, a part list for the chosen series, and an
 * edit that shows the chosen part. Each opening rebuilds the series list from ChipCatalogue and
 * selects the first series and its first part. Changing the series refills the part list, and
 * changing the part copies its text into the edit. OK and a double click pass the current rows and
 * the edit text to TakeChipSelection with the shared ConsoleState.
 */
#include "ui/ChipSelectHCx.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <algorithm>

#include "target/ChipCatalogue.h"
#include "target/ConsoleState.h"
#include "ui/ConsoleLook.h"

THC32xChipSelFm::THC32xChipSelFm(ConsoleState& S, QWidget* parent) : QDialog(parent), S_(S) {
    setObjectName("HC32xChipSelFm");
    setWindowTitle("HC32xxx Chip Selection Dialog");
    setModal(true);
    setFont(WindowFont());

    ListBoxSeries = new QListWidget(this);
    ListBoxSeries->setObjectName("ListBoxSeries");
    ListBoxChips = new QListWidget(this);
    ListBoxChips->setObjectName("ListBoxChips");
    // Both lists show every series and every part of the longest series whole.
    size_t rows = 0;
    for (const ChipSeries& s : ChipCatalogue) {
        ListBoxSeries->addItem(QString::fromUtf8(s.Name));
        rows = std::max(rows, s.Parts.size());
    }
    // The height also covers the series count, so neither list needs a scroll bar; for example,
    // rows 16 pixels high, 10 rows and a frame of 1 give 16*10 + 2 = 162.
    rows = std::max(rows, ChipCatalogue.size());
    const int listHeight =
        ListBoxSeries->sizeHintForRow(0) * static_cast<int>(rows) + 2 * ListBoxSeries->frameWidth();
    ListBoxSeries->setMinimumHeight(listHeight);
    ListBoxChips->setMinimumHeight(listHeight);
    EditSelChip = new QLineEdit(this);
    EditSelChip->setObjectName("EditSelChip");
    BitBtnOK = new QPushButton("OK", this);
    BitBtnOK->setObjectName("BitBtnOK");
    BitBtnOK->setDefault(true);
    BitBtnCancel = new QPushButton("Cancel", this);
    BitBtnCancel->setObjectName("BitBtnCancel");

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Chip Series Select:   ", this), 0, 0);
    grid->addWidget(new QLabel("Chip Type Select:   ", this), 0, 1);
    grid->addWidget(ListBoxSeries, 1, 0);
    grid->addWidget(ListBoxChips, 1, 1);
    auto* selRow = new QHBoxLayout;
    selRow->addWidget(new QLabel("Chip Selected: ", this));
    selRow->addWidget(EditSelChip, 1);
    grid->addLayout(selRow, 2, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtnOK);
    buttons->addWidget(BitBtnCancel);
    grid->addLayout(buttons, 3, 0, 1, 2);

    // A list box's click runs on every change of its current item, by mouse or keys.
    connect(ListBoxSeries, &QListWidget::currentRowChanged, this,
            &THC32xChipSelFm::ListBoxSeriesClick);
    connect(ListBoxChips, &QListWidget::currentRowChanged, this,
            &THC32xChipSelFm::ListBoxChipsClick);
    // itemClicked also fires for the item that is already current, where currentRowChanged does
    // not, so clicking that item still refreshes the lists.
    connect(ListBoxSeries, &QListWidget::itemClicked, this, &THC32xChipSelFm::ListBoxSeriesClick);
    connect(ListBoxChips, &QListWidget::itemClicked, this, &THC32xChipSelFm::ListBoxChipsClick);
    // A double click takes the part but leaves the dialog open.
    connect(ListBoxChips, &QListWidget::itemDoubleClicked, this, &THC32xChipSelFm::BitBtnOKClick);
    // OK takes the selection before closing, while Cancel closes without touching the state.
    connect(BitBtnOK, &QPushButton::clicked, this, [this] {
        BitBtnOKClick();
        accept();
    });
    connect(BitBtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

int THC32xChipSelFm::Execute() {
    return exec();
}

void THC32xChipSelFm::showEvent(QShowEvent* e) {
    // A window shown again by the window system (restored) is no new opening.
    if (!e->spontaneous()) FormShow();
    QDialog::showEvent(e);
}

void THC32xChipSelFm::FormShow() {
    {
        // Signals are blocked so clearing and refilling do not run ListBoxSeriesClick on each
        // change; it runs once afterwards.
        const QSignalBlocker block(ListBoxSeries);
        ListBoxSeries->clear();
        for (const ChipSeries& s : ChipCatalogue)
            ListBoxSeries->addItem(QString::fromUtf8(s.Name));
        ListBoxSeries->setCurrentRow(0);
    }
    ListBoxSeriesClick();
}

void THC32xChipSelFm::ListBoxSeriesClick() {
    const int series = ListBoxSeries->currentRow();
    // Signals are blocked so the refill does not run ListBoxChipsClick; the edit is set directly
    // below.
    const QSignalBlocker block(ListBoxChips);
    ListBoxChips->clear();
    // When no series is current (for example, an empty list), the part list stays empty and the
    // edit keeps its old text.
    if (series < 0 || series >= SeriesCount) return;
    for (const char* part : ChipCatalogue[static_cast<size_t>(series)].Parts)
        ListBoxChips->addItem(QString::fromUtf8(part));
    ListBoxChips->setCurrentRow(0);
    if (QListWidgetItem* item = ListBoxChips->currentItem()) EditSelChip->setText(item->text());
}

void THC32xChipSelFm::ListBoxChipsClick() {
    if (QListWidgetItem* item = ListBoxChips->currentItem()) EditSelChip->setText(item->text());
}

void THC32xChipSelFm::BitBtnOKClick() {
    // The edit's text is passed as typed, so it can differ from the current part row.
    TakeChipSelection(S_, ListBoxSeries->currentRow(), ListBoxChips->currentRow(),
                      EditSelChip->text().toStdString());
}
