// The About window: program name and version, notice, the web page link.
#pragma once

#include "ui/UiServices.h"

#include <QDialog>

class QLabel;

namespace zarn {

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    TfrmAbout(IDesktop& desktop, QWidget* parent);
    QLabel* ProductLabel() const { return lblProduct_; }
    QLabel* LinkLabel() const { return lblLink_; }

protected:
    void showEvent(QShowEvent*) override;

private:
    IDesktop& desktop_;
    QLabel *lblProduct_, *lblLink_;
};

} // namespace zarn
