// Scripted dialogs and desktop for window tests, and a main window on a
// settings file of the test's own.
#pragma once

#include "TestMedia.h"
#include "common/IniFile.h"
#include "ui/UiServices.h"
#include "ui/WinMain.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zarn::uitest {

struct TMessage {
    std::string Text, Caption;
    TMsgIcon Icon;
};

class TFakeDialogs : public IUiDialogs {
public:
    std::vector<TMessage> Messages;
    std::vector<std::string> Questions;
    std::deque<bool> Answers; // Question answers; No when none is left
    std::deque<QStringList> FileAnswers;
    std::deque<QString> FolderAnswers;

    void Message(QWidget*, const QString& text, const QString& caption, TMsgIcon icon) override {
        Messages.push_back({text.toStdString(), caption.toStdString(), icon});
    }
    bool Question(QWidget*, const QString& text, const QString&) override {
        Questions.push_back(text.toStdString());
        if (Answers.empty()) return false;
        bool a = Answers.front();
        Answers.pop_front();
        return a;
    }
    QStringList OpenFiles(QWidget*, const QString&, const QString&) override { return NextFiles(); }
    QString OpenFile(QWidget*, const QString&, const QString&) override {
        QStringList l = NextFiles();
        return l.isEmpty() ? QString() : l.front();
    }
    QString ChooseFolder(QWidget*, const QString&, const QString&) override { return NextFolder(false); }
    QString ChooseSourceFolder(QWidget*, const QString&, const QString&) override { return NextFolder(true); }
    // Which chooser the last folder came from.
    bool LastFolderWasSource = false;
    std::string AllMessages() const {
        std::string all;
        for (const auto& m : Messages)
            all += m.Caption + ": " + m.Text + "\n";
        return all;
    }

private:
    QString NextFolder(bool source) {
        if (FolderAnswers.empty()) return {};
        QString f = FolderAnswers.front();
        FolderAnswers.pop_front();
        LastFolderWasSource = source;
        return f;
    }
    QStringList NextFiles() {
        if (FileAnswers.empty()) return {};
        QStringList l = FileAnswers.front();
        FileAnswers.pop_front();
        return l;
    }
};

class TFakeDesktop : public IDesktop {
public:
    std::vector<std::string> Folders, Urls;
    int PowerOffs = 0;
    void OpenFolder(const QString& folder) override { Folders.push_back(folder.toStdString()); }
    void OpenUrl(const QString& url) override { Urls.push_back(url.toStdString()); }
    bool PowerOff(QString&) override {
        ++PowerOffs;
        return true;
    }
};

// Serves the event loop until `done` holds or about `ms` milliseconds passed.
inline bool WaitFor(const std::function<bool()>& done, int ms = 60000) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (done()) return true;
        QTest::qWait(10);
    }
    return done();
}

// Runs `driver` on the modal window that `open` shows, while it is shown; the
// window is closed afterwards if the driver left it open.
inline void WithModal(const std::function<void()>& open, const std::function<void(QWidget*)>& driver) {
    bool ran = false;
    QTimer t;
    t.setInterval(10);
    QObject::connect(&t, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || ran) return;
        ran = true;
        t.stop();
        // Keys and focus changes need the window to be the active one.
        QApplication::setActiveWindow(modal);
        if (!QTest::qWaitForWindowActive(modal)) ADD_FAILURE() << "the modal window did not become active";
        driver(modal);
        if (modal->isVisible()) modal->close();
    });
    t.start();
    open();
    t.stop();
    if (!ran) ADD_FAILURE() << "no modal window showed";
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string TestDisc(const std::string& name) {
    return std::string(ZARN_TEST_DVD_DIR) + "/" + name;
}

// A menu's entry by its text; a failure when there is none.
inline QAction* MenuAction(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    ADD_FAILURE() << "no menu entry " << text.toStdString();
    return nullptr;
}

#ifdef ZARN_TEST_TMP
// A main window on a settings file of the test's own, with scripted dialogs;
// outputs go to dir_/out. Derived fixtures add settings, then call Open().
class TWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::path(ZARN_TEST_TMP) / "ui" / info->test_suite_name() / info->name();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "out");
        settings_ = (dir_ / "zarndvdripper.ini").string();
        out_ = (dir_ / "out").string();
        TIniFile(settings_).WriteString("settings", "OutPutDir", out_);
    }
    void TearDown() override {
        if (!window_) return;
        dialogs_.Answers.push_back(true); // the exit question
        window_->close();
        window_.reset();
    }

    TfrmMain& Open() {
        window_ = std::make_unique<TfrmMain>(TUiServices{&dialogs_, &desktop_, settings_});
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return *window_;
    }

    template <typename T> T* Find(const char* name) {
        T* w = window_->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // A generated clip (the test pattern with a tone) in the test's folder.
    std::string Clip(const std::string& name, double seconds) {
        testmedia::TestClipSpec clip;
        clip.path = (dir_ / name).string();
        clip.seconds = seconds;
        std::string err;
        EXPECT_TRUE(testmedia::MakeTestClip(clip, &err)) << err;
        return clip.path;
    }

    std::filesystem::path dir_;
    std::string settings_, out_;
    TFakeDialogs dialogs_;
    TFakeDesktop desktop_;
    std::unique_ptr<TfrmMain> window_;
};
#endif

} // namespace zarn::uitest
