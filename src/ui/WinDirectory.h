// The folder chooser ("Brows"): a folder tree; folders on an optical disc or
// a read-only mount are refused with a message and the chooser stays open.
#pragma once

#include "ui/UiServices.h"

#include <QDialog>

#include <functional>

class QFileSystemModel;
class QPushButton;
class QTreeView;

namespace zarn {

class TfmDirectory : public QDialog {
    Q_OBJECT
public:
    TfmDirectory(IUiDialogs& dialogs, QWidget* parent);

    // Shows the chooser at `start` (the home folder when it does not exist);
    // the chosen folder, empty when cancelled.
    QString Choose(const QString& start);
    void Select(const QString& folder);
    QString SelectedPath() const;

    QTreeView* Tree() const { return tree_; }
    QPushButton* OkButton() const { return btnOk_; }
    QPushButton* CancelButton() const { return btnCancel_; }
    // Whether a folder is refused; the system's mount table by default.
    std::function<bool(const std::string&)> Refuses;

private:
    void OkClick();

    IUiDialogs& dialogs_;
    QFileSystemModel* model_;
    QTreeView* tree_;
    QPushButton *btnOk_, *btnCancel_;
    QString chosen_;
    QString shown_; // the folder Select last asked for
};

} // namespace zarn
