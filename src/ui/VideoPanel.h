// The preview's video panel: a black area that shows the player's pictures
// with their aspect. Pictures arrive on the player's thread and are copied
// under a lock; the panel repaints on the main thread.
#pragma once

#include "common/BgrPicture.h"
#include "player/VideoSink.h"

#include <QWidget>

#include <mutex>

namespace zarn {

class TVideoPanel : public QWidget, public IVideoSink {
public:
    explicit TVideoPanel(QWidget* parent);
    void ShowPicture(const TBgrPicture& picture, double displayAspect, int64_t pts) override;
    void Clear() override;
    // The last picture shown and whether there is one (for tests).
    bool HasPicture() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    mutable std::mutex lock_;
    TBgrPicture picture_;
    double aspect_ = 0;
    bool hasPicture_ = false;
};

} // namespace zarn
