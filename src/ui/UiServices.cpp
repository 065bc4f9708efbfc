/*
 * Qt versions of the services the windows call: message and question boxes, file and folder
 * dialogs, opening folders and addresses, and a power-off request sent to logind over the system
 * D-Bus. The dialogs block until answered, and PowerOff waits for the bus's reply.
 */
#include "ui/UiServices.h"

#include "app/Shell.h"
#include "ui/WinDirectory.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace zarn {

void TQtDialogs::Message(QWidget* parent, const QString& text, const QString& caption, TMsgIcon icon) {
    // Any TMsgIcon not listed leaves the box without an icon.
    QMessageBox::Icon i = QMessageBox::NoIcon;
    switch (icon) {
    case TMsgIcon::Information:
        i = QMessageBox::Information;
        break;
    case TMsgIcon::Warning:
        i = QMessageBox::Warning;
        break;
    case TMsgIcon::Error:
        i = QMessageBox::Critical;
        break;
    case TMsgIcon::Question:
        i = QMessageBox::Question;
        break;
    default:
        break;
    }
    // A long list (2,000 files that are no media) must keep its OK button on the screen.
    TMessageParts parts = SplitLongMessage(text.toStdString());
    QMessageBox box(i, caption, QString::fromStdString(parts.Shown), QMessageBox::Ok, parent);
    box.setObjectName("msgBox");
    // The remainder goes behind the box's details button, which appears only when the split left
    // something over.
    if (!parts.Details.empty()) box.setDetailedText(QString::fromStdString(parts.Details));
    box.exec();
}

bool TQtDialogs::Question(QWidget* parent, const QString& text, const QString& caption) {
    // No is the default button, so pressing Enter alone answers no.
    return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

QStringList TQtDialogs::OpenFiles(QWidget* parent, const QString& caption, const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, caption, QString(), filter);
}

QString TQtDialogs::OpenFile(QWidget* parent, const QString& caption, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

QString TQtDialogs::ChooseFolder(QWidget* parent, const QString& caption, const QString& start) {
    // Our own chooser: it refuses folders on discs and read-only mounts.
    TfmDirectory chooser(*this, parent);
    // The caption is not passed on; the chooser shows its own.
    return chooser.Choose(start);
}

QString TQtDialogs::ChooseSourceFolder(QWidget* parent, const QString& caption, const QString& start) {
    // Unlike ChooseFolder, this is Qt's own dialog, which accepts read-only folders and lists only
    // folders.
    return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
}

void TQtDesktop::OpenFolder(const QString& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void TQtDesktop::OpenUrl(const QString& url) {
    QDesktopServices::openUrl(QUrl(url));
}

bool TQtDesktop::PowerOff(QString& error) {
    // Interactive: logind asks the session's programs (and the user, where a
    // policy says so) instead of cutting them off.
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "PowerOff");
    // The single boolean argument asks for interactive handling; the call then waits for the bus's
    // reply.
    call << true;
    QDBusMessage reply = QDBusConnection::systemBus().call(call);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // Falls back to the error's name when the message text is empty.
        error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        return false;
    }
    return true;
}

} // namespace zarn
