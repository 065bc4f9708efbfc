/*
 * A modal folder chooser built on a QFileSystemModel that lists only folders, rooted at "/".
 * Choose clears the result, points the tree at the start folder (or the home folder), runs the
 * dialog and returns what OkClick stored; Cancel and a refused folder leave the result empty. The
 * model loads folders in the background, so Select remembers the folder it was asked for in
 * shown_, and every directoryLoaded calls Select again until the user moves the current item
 * elsewhere. OK runs the replaceable Refuses predicate before accepting.
 */
#include "ui/WinDirectory.h"

#include "app/SourcePaths.h"
#include "common/GlobalObject.h"

#include <QDir>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace zarn {

TfmDirectory::TfmDirectory(IUiDialogs& dialogs, QWidget* parent)
    : QDialog(parent), dialogs_(dialogs), model_(new QFileSystemModel(this)), tree_(new QTreeView(this)),
      btnOk_(new QPushButton("Ok", this)), btnCancel_(new QPushButton("Cancel", this)) {
    setObjectName("fmDirectory");
    setWindowTitle("Brows");
    resize(322, 351);
    setModal(true);
    // Refuses is public, so a caller can swap this default after construction; OkClick skips the
    // test altogether when Refuses is empty.
    Refuses = [](const std::string& folder) { return OnOpticalOrReadOnlyMount(folder); };
    // Only folders are listed, without the "." and ".." entries that would otherwise appear inside
    // every folder.
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    model_->setRootPath("/");
    tree_->setObjectName("tvFolders");
    tree_->setModel(model_);
    tree_->setRootIndex(model_->index("/"));
    // Column 0 holds the name; every other column the model offers is hidden, which leaves a plain
    // tree of folder names.
    for (int c = 1; c < model_->columnCount(); ++c)
        tree_->hideColumn(c);
    tree_->header()->hide();
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel("Please select an output directory:", this));
    v->addWidget(tree_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk_);
    buttons->addWidget(btnCancel_);
    v->addLayout(buttons);
    btnOk_->setDefault(true);
    // The model reads folders in the background: the way down to the folder
    // to show is opened again as each of its folders arrives.
    connect(model_, &QFileSystemModel::directoryLoaded, this, [this] {
        // Each pass expands whatever ancestors have loaded by now and sets the current index
        // again, so the target is reached level by level.
        if (!shown_.isEmpty()) Select(shown_);
    });
    // Once the user moves elsewhere, the tree is theirs.
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // Any current item other than the requested one clears shown_, which stops the
                // directoryLoaded handler from pulling the tree back.
                if (model_->filePath(current) != shown_) shown_.clear();
            });
    connect(btnOk_, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] {
        chosen_.clear();
        reject();
    });
}

QString TfmDirectory::Choose(const QString& start) {
    chosen_.clear();
    Select(QDir(start).exists() ? start : QDir::homePath());
    exec();
    return chosen_;
}

void TfmDirectory::Select(const QString& folder) {
    // The absolute form is compared with model_->filePath in the currentChanged handler, so a
    // relative folder is normalised before it is stored.
    shown_ = QDir(folder).absolutePath();
    QModelIndex index = model_->index(shown_);
    // Every ancestor is expanded so the target row can be shown, whether or not its own folder has
    // children yet.
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        tree_->expand(parent);
    tree_->setCurrentIndex(index);
    tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

QString TfmDirectory::SelectedPath() const {
    return model_->filePath(tree_->currentIndex());
}

void TfmDirectory::OkClick() {
    QString path = SelectedPath();
    // With no current item the path is empty and OK does nothing, leaving the dialog open.
    if (path.isEmpty()) return;
    // A refused folder leaves chosen_ empty and does not accept, so the user can pick another
    // folder in the same dialog.
    if (Refuses && Refuses(path.toStdString())) {
        chosen_.clear();
        // The title is the registered product name, or "Brows" when no global object is
        // registered.
        dialogs_.Message(this, "Output folder cannot be located in CD-ROM.Please select another folder.",
                         QString::fromStdString(GlobalObject() ? GlobalObject()->ProductName() : "Brows"),
                         TMsgIcon::Information);
        return;
    }
    chosen_ = path;
    accept();
}

} // namespace zarn
