#include "FileDialogHook.h"

#include <QFileDialog>

namespace {
FileDialogHook defaultHook;
FileDialogHook* current = &defaultHook;
} // namespace

QStringList QtNameFilters(const QString& filter) {
    const QStringList parts = filter.split('|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString& p : patterns)
            p = p.trimmed();
        const QString list = patterns.join(' ');
        const QString desc = parts[i].trimmed();
        if (desc.endsWith("(" + list + ")"))
            out << desc;
        else
            out << desc + " (" + list + ")";
    }
    return out;
}

bool FileDialogHook::Run(QWidget* parent, FileDialogRequest& r, QString& fileName) {
    QFileDialog d(parent, r.Title);
    // Qt's own dialog matches the patterns without regard to case.
    d.setOption(QFileDialog::DontUseNativeDialog, true);
    d.setAcceptMode(r.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    d.setFileMode(r.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    const QStringList filters = QtNameFilters(r.Filter);
    d.setNameFilters(filters);
    if (r.FilterIndex >= 1 && r.FilterIndex <= filters.size())
        d.selectNameFilter(filters[r.FilterIndex - 1]);
    QString ext = r.DefaultExt;
    if (ext.startsWith("*.")) ext = ext.mid(2);
    d.setDefaultSuffix(ext);
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return false;
    fileName = d.selectedFiles().first();
    r.FilterIndex = static_cast<int>(filters.indexOf(d.selectedNameFilter())) + 1;
    return true;
}

FileDialogHook& FileDialogHook::Current() {
    return *current;
}

void FileDialogHook::Install(FileDialogHook* hook) {
    current = hook ? hook : &defaultHook;
}
