// The console's open and save file dialogs. Filters are given as the
// designer writes them ("Description|pattern;pattern|..."), in their order;
// the chosen filter comes back as its 1-based index. Patterns match upper and
// lower case alike. Tests install their own hook so that no dialog blocks.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

struct FileDialogRequest {
    bool Save = false;
    QString Title;
    QString Filter;      // "Description|patterns|Description|patterns..."
    int FilterIndex = 1; // in: preselected; out: chosen
    QString DefaultExt;  // "*.BIN" and the like
};

// The Qt name filters of a designer's filter text, in order: each becomes
// "Description (p1 p2 ...)"; the dialog shows the description alone.
QStringList QtNameFilters(const QString& filter);

class FileDialogHook {
  public:
    virtual ~FileDialogHook() = default;
    // Runs the dialog; false when the operator cancels. On true, fileName
    // holds the chosen file and r.FilterIndex the chosen filter.
    virtual bool Run(QWidget* parent, FileDialogRequest& r, QString& fileName);

    static FileDialogHook& Current();
    // Install(nullptr) brings back the real dialogs.
    static void Install(FileDialogHook* hook);
};
