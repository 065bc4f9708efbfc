/*
 * A fixed-size modal About dialog. Its product and link labels are filled from the global object
 * each time it shows. Its link opens through the IDesktop service rather than through Qt directly.
 */
#include "ui/WinAbout.h"

#include "common/GlobalObject.h"
#include "ui/Pictures.h"

#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace zarn {

TfrmAbout::TfrmAbout(IDesktop& desktop, QWidget* parent)
    : QDialog(parent), desktop_(desktop), lblProduct_(new QLabel(this)), lblLink_(new QLabel(this)) {
    setObjectName("frmAbout");
    setWindowTitle("About");
    setFixedSize(340, 187);
    setModal(true);
    auto* icon = new QLabel(this);
    icon->setPixmap(QPixmap::fromImage(ProgramIcon(64)));
    lblProduct_->setObjectName("lblProduct");
    QFont bold = lblProduct_->font();
    bold.setBold(true);
    lblProduct_->setFont(bold);
    lblLink_->setObjectName("lblLink");
    lblLink_->setTextFormat(Qt::RichText);
    lblLink_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    auto* ok = new QPushButton("&Ok", this);
    ok->setObjectName("btnOk");
    auto* grid = new QGridLayout(this);
    // The icon spans the first four rows, beside the text column.
    grid->addWidget(icon, 0, 0, 4, 1, Qt::AlignTop);
    grid->addWidget(lblProduct_, 0, 1);
    auto* notice = new QLabel("Copyright (C) 2026 the Zarn DVD Ripper developers.", this);
    notice->setWordWrap(true);
    grid->addWidget(notice, 1, 1);
    grid->addWidget(new QLabel("All Rights Reserved", this), 2, 1);
    grid->addWidget(lblLink_, 3, 1);
    grid->addWidget(ok, 4, 1, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    // Links go to desktop_ instead of being opened by the label, so a scripted IDesktop receives
    // them.
    connect(lblLink_, &QLabel::linkActivated, this, [this](const QString& url) { desktop_.OpenUrl(url); });
}

void TfrmAbout::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Without a global object the labels keep the text they had, which is empty on the first show.
    if (TGlobalObject* g = GlobalObject()) {
        lblProduct_->setText(QString::fromStdString(g->ProductName() + g->VersionText()));
        QString page = QString::fromStdString(g->HomePage());
        // The escaped page serves as both the href and the text, so quotes or ampersands in it
        // cannot break the markup.
        lblLink_->setText(QString("<a href=\"%1\">%1</a>").arg(page.toHtmlEscaped()));
    }
}

} // namespace zarn
