// The file information window: its own probe of the selected entry.
#pragma once

#include "app/FileInfo.h"

#include <QDialog>

class QLabel;
class QLineEdit;

namespace zarn {

class TfrmFileInfo : public QDialog {
    Q_OBJECT
public:
    explicit TfrmFileInfo(QWidget* parent);
    // Probes `source` (a file, or an "opendvd:" title) and shows it modally;
    // `shownName` is the name the window gives it.
    void ShowFor(const std::string& source, const std::string& shownName);
    // Fills the fields without showing the window; false when nothing could be probed.
    bool Load(const std::string& source, const std::string& shownName);
    QLineEdit* Field(const char* name) const;

private:
    QLabel *lblFileName_, *lblDuration_;
};

} // namespace zarn
