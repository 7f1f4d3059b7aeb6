// The small national flags of the language buttons, drawn with the painter.
#pragma once

#include "i18n/i18n.h"
#include "ui/geometry.h"

namespace Launcher::app {

// The 16 x 11 flag rectangle of a language button: 9 points in from its
// left edge (whole points), centred on its vertical centre.
ui::Rect FlagRect(const ui::Rect& button);

// The flag of `language`'s country (Turkey, Britain, Germany, Spain) over
// `rect`.
void paint_flag(i18n::Language language, const ui::Rect& rect);

} // namespace Launcher::app
