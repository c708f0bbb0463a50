/*
 * Runs the console's file dialogs behind a hook that can be replaced. The designer's filter text
 * is parsed into description and pattern pairs and turned into Qt name filters. After the dialog
 * closes, the filter the operator chose is mapped back to a 1-based index. The current hook starts
 * as a file-local default; Install swaps it, and callers reach it through Current.
 */
#include "FileDialogHook.h"

#include <QFileDialog>
#include <vector>

#include "ConsoleLook.h"

namespace {
FileDialogHook defaultHook;
FileDialogHook* current = &defaultHook;

struct Filter {
    QString Description;
    QStringList Patterns;
};

std::vector<Filter> Filters(const QString& filter) {
    const QStringList parts = filter.split('|');
    std::vector<Filter> out;
    // Parts are taken two at a time, so a trailing description with no pattern part is dropped:
    // "A|*.a|B" gives one filter. SkipEmptyParts drops the empty pattern that a trailing ';'
    // leaves, as in "*.S19;".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString& p : patterns)
            p = p.trimmed();
        out.push_back({parts[i].simplified(), patterns});
    }
    return out;
}
} // namespace

QStringList QtNameFilters(const QString& filter) {
    QStringList out;
    for (const Filter& f : Filters(filter))
        out << f.Description + " (" + f.Patterns.join(' ') + ")";
    return out;
}

bool FileDialogHook::Run(QWidget* parent, FileDialogRequest& r, QString& fileName) {
    QFileDialog d(parent, r.Title);
    // Qt's own dialog matches the patterns without regard to case.
    d.setOption(QFileDialog::DontUseNativeDialog, true);
    // The list of filters shows each description as the designer wrote it;
    // the patterns behind it are not shown again.
    d.setOption(QFileDialog::HideNameFilterDetails, true);
    UseWindowFont(&d);
    d.setAcceptMode(r.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    d.setFileMode(r.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    const QStringList filters = QtNameFilters(r.Filter);
    d.setNameFilters(filters);
    // An index outside 1 to the filter count leaves Qt's own choice, the first filter, selected.
    if (r.FilterIndex >= 1 && r.FilterIndex <= filters.size())
        d.selectNameFilter(filters[r.FilterIndex - 1]);
    QString ext = r.DefaultExt;
    // setDefaultSuffix takes the suffix without its dot, so "*.BIN" becomes "BIN".
    if (ext.startsWith("*.")) ext = ext.mid(2);
    d.setDefaultSuffix(ext);
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return false;
    fileName = d.selectedFiles().first();
    // The chosen filter comes back whole or as its description alone.
    const QString chosen = d.selectedNameFilter();
    qsizetype index = filters.indexOf(chosen);
    const std::vector<Filter> described = Filters(r.Filter);
    // If the chosen filter matches neither a whole filter nor a description, index stays -1 and
    // FilterIndex comes back as 0.
    for (size_t i = 0; index < 0 && i < described.size(); ++i)
        if (described[i].Description == chosen) index = static_cast<qsizetype>(i);
    r.FilterIndex = static_cast<int>(index) + 1;
    return true;
}

FileDialogHook& FileDialogHook::Current() {
    return *current;
}

void FileDialogHook::Install(FileDialogHook* hook) {
    current = hook ? hook : &defaultHook;
}
