// The catalogue drop-down: a read-only box ("edt1") showing the chosen
// format, an arrow button ("imgbtn1") and a list ("lst1") of categories and
// formats that pops up over the window. What it decides lives in
// TFormatListBox; this widget turns mouse events into its calls and paints it.
#pragma once

#include "profiles/FormatCatalogue.h"

#include <QAbstractScrollArea>
#include <QWidget>

#include <memory>

class QLineEdit;
class QToolButton;

namespace zarn {

class TFormatList : public QAbstractScrollArea {
    Q_OBJECT
public:
    TFormatList(TFormatListBox& box, QWidget* parent);
    int RowAt(const QPoint& viewportPos) const;
    QRect RowRect(int row) const;
    void ScrollToRow(int row);
    void Refresh();

signals:
    void Pressed(int row, int x);
    void DoubleClicked(int row);

protected:
    void paintEvent(QPaintEvent*) override;
    bool viewportEvent(QEvent*) override; // a row's tooltip
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    TFormatListBox& box_;
};

class TFormatPicker : public QWidget {
    Q_OBJECT
public:
    // The list pops up as a child of `popupHost` (the top-level window). With
    // `listBox` the picker shows that list (the settings dialog's editor owns
    // its catalogue), else one of its own.
    TFormatPicker(TFormatListOwner owner, const std::string& settingsIniPath, QWidget* popupHost,
                  QWidget* parent = nullptr, TFormatListBox* listBox = nullptr);
    ~TFormatPicker() override;

    TFormatListBox& ListBox() { return box_; }
    // Shows the list's box text (after the list was built elsewhere).
    void ShowBoxText();
    QLineEdit* Box() const { return edt1_; }
    QToolButton* Arrow() const { return imgbtn1_; }
    TFormatList* List() const { return lst1_; }

    void BuildFormatList();
    bool ListShown() const;
    void HideList();
    // The dialog's pending choice, matched when its list opens.
    void SetPendingName(const std::string& name) { pendingName_ = name; }

signals:
    // A format row was chosen (main window: already stored).
    void FormatChosen(const QString& name, int code);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BoxClick(bool moveCursor, bool place);
    void ArrowClick();
    void ShowList(bool place);
    void PlaceList();
    void ListPressed(int row, int x);
    bool IsPart(QWidget* w) const;

    std::unique_ptr<TFormatListBox> ownBox_;
    TFormatListBox& box_;
    QWidget* popupHost_;
    QLineEdit* edt1_;
    QToolButton* imgbtn1_;
    TFormatList* lst1_;
    std::string pendingName_;
};

} // namespace zarn
