// What the windows ask of the desktop: message boxes, file and folder
// dialogs, opening folders and web pages, powering off. Window tests replace
// these with scripted ones, so no dialog ever blocks a test and nothing is
// opened or powered off.
#pragma once

#include "app/AppUI.h"

#include <QString>
#include <QStringList>

class QWidget;

namespace zarn {

class IUiDialogs {
public:
    virtual ~IUiDialogs() = default;
    virtual void Message(QWidget* parent, const QString& text, const QString& caption, TMsgIcon icon) = 0;
    // Yes and No buttons with a question mark; true for Yes.
    virtual bool Question(QWidget* parent, const QString& text, const QString& caption) = 0;
    // Existing files; empty when cancelled.
    virtual QStringList OpenFiles(QWidget* parent, const QString& caption, const QString& filter) = 0;
    virtual QString OpenFile(QWidget* parent, const QString& caption, const QString& filter) = 0;
    // The output folder: folders on discs and read-only mounts are refused.
    virtual QString ChooseFolder(QWidget* parent, const QString& caption, const QString& start) = 0;
    // A folder to read from (a disc's VIDEO_TS folder): read-only ones too.
    virtual QString ChooseSourceFolder(QWidget* parent, const QString& caption, const QString& start) = 0;
};

class IDesktop {
public:
    virtual ~IDesktop() = default;
    virtual void OpenFolder(const QString& folder) = 0;
    virtual void OpenUrl(const QString& url) = 0;
    // Asks the session manager to power the computer off, letting other
    // programs keep unsaved work; false with the reason when it refused.
    virtual bool PowerOff(QString& error) = 0;
};

class TQtDialogs : public IUiDialogs {
public:
    void Message(QWidget* parent, const QString& text, const QString& caption, TMsgIcon icon) override;
    bool Question(QWidget* parent, const QString& text, const QString& caption) override;
    QStringList OpenFiles(QWidget* parent, const QString& caption, const QString& filter) override;
    QString OpenFile(QWidget* parent, const QString& caption, const QString& filter) override;
    QString ChooseFolder(QWidget* parent, const QString& caption, const QString& start) override;
    QString ChooseSourceFolder(QWidget* parent, const QString& caption, const QString& start) override;
};

class TQtDesktop : public IDesktop {
public:
    void OpenFolder(const QString& folder) override;
    void OpenUrl(const QString& url) override;
    bool PowerOff(QString& error) override;
};

struct TUiServices {
    IUiDialogs* Dialogs = nullptr;
    IDesktop* Desktop = nullptr;
    // Settings file to use instead of the platform's (tests); "" = the platform's.
    std::string SettingsIniPath;
};

} // namespace zarn
