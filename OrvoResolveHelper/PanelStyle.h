// The seven colours of the helper's panel, taken from the palette of the desktop theme
// so the panel follows light and dark themes.
#pragma once

#include "OrvoResolveHelper/HelperPanelRules.h"

#include <QColor>
#include <QString>

namespace PanelStyle {

QColor ink();      // the theme's text colour
QColor soft();     // secondary text
QColor faint();    // tertiary text
QColor hairline(); // ink at 10 %
QColor fill();     // ink at 8 %
QColor problem();  // red
QColor live();     // green

QColor color(HelperPanelRules::Tone tone);

// "rgba(r, g, b, a)" for style sheets.
QString css(const QColor& color);

} // namespace PanelStyle
