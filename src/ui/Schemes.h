// The colour schemes as Qt sees them: a palette and a style sheet per scheme,
// applied to the whole application so that every window and dialog follows.
#pragma once

#include <QPalette>
#include <QString>

namespace zarn {

QPalette SchemePalette(int scheme);
QString SchemeStyleSheet(int scheme);
// Applies a scheme (0..6; other values give the designed scheme 0) to the application.
void ApplyScheme(int scheme);
// The scheme applied last.
int CurrentScheme();

} // namespace zarn
