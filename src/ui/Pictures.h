// The program's own pictures, drawn in code: category icons of the format
// list, its expander glyphs, the preview and chapter buttons, the program
// icon and the picture behind the empty queue.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace zarn {

// 20 x 20 icon of a catalogue category (0..27).
QPixmap CategoryIcon(int category);
// 16 x 16 expander glyph: a plus when collapsed, a minus when expanded.
QPixmap ExpanderGlyph(bool expanded);

enum class TButtonPicture { Play, Pause, Stop, Snapshot, ArrowUp, ArrowDown, DropDown };
QIcon ButtonIcon(TButtonPicture picture);

// The program icon (a disc with a play mark).
QImage ProgramIcon(int size);
// The picture the empty queue shows at its top-left corner.
QImage EmptyQueuePicture();
// The splash picture.
QImage CoverPicture();

} // namespace zarn
