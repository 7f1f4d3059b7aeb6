// Emoji in the launcher's texts. The window's fonts have no colour emoji, so
// each emoji sequence (a pictograph beyond 16 bits, a character followed by
// the emoji selector U+FE0F or the keycap mark U+20E3, a character that is an
// emoji by default such as U+2705, and whatever a zero-width joiner binds to
// it) is left out of the drawn text, with the blank after it; the first text
// that loses one logs a WARN line.
#pragma once

#include <string_view>

namespace Launcher::ui {

// `text` as drawn: the same view when it holds no emoji, else a view of a
// buffer reused by the next call (no allocation once the buffer has grown).
// GUI thread only.
std::string_view DrawableText(std::string_view text);

} // namespace Launcher::ui
