/*
 * Translates SDL's keypad key codes through a constant table, without keeping any state between
 * calls.
 */
#include "ui/key_identity.h"

#include <SDL_keycode.h>

namespace Launcher::ui {

std::int32_t FoldKeypadKey(std::int32_t key, bool num_lock) {
    // keypad key, with Num Lock, without
    struct Fold {
        SDL_Keycode keypad;
        SDL_Keycode digit;
        SDL_Keycode navigation;
    };
    static constexpr Fold Folds[] = {
        {SDLK_KP_0, SDLK_0, SDLK_INSERT},   {SDLK_KP_1, SDLK_1, SDLK_END},
        {SDLK_KP_2, SDLK_2, SDLK_DOWN},     {SDLK_KP_3, SDLK_3, SDLK_PAGEDOWN},
        {SDLK_KP_4, SDLK_4, SDLK_LEFT},     {SDLK_KP_5, SDLK_5, SDLK_UNKNOWN},
        {SDLK_KP_6, SDLK_6, SDLK_RIGHT},    {SDLK_KP_7, SDLK_7, SDLK_HOME},
        {SDLK_KP_8, SDLK_8, SDLK_UP},       {SDLK_KP_9, SDLK_9, SDLK_PAGEUP},
        {SDLK_KP_PERIOD, SDLK_PERIOD, SDLK_DELETE},
        // The operators and Enter type the same with or without Num Lock.
        {SDLK_KP_DIVIDE, SDLK_SLASH, SDLK_SLASH},
        {SDLK_KP_MULTIPLY, SDLK_ASTERISK, SDLK_ASTERISK},
        {SDLK_KP_MINUS, SDLK_MINUS, SDLK_MINUS},
        {SDLK_KP_PLUS, SDLK_PLUS, SDLK_PLUS},
        {SDLK_KP_ENTER, SDLK_RETURN, SDLK_RETURN},
    };
    // Each keypad key has one row, so the first match decides: SDLK_KP_7 gives SDLK_7 with Num
    // Lock and SDLK_HOME without.
    for (const Fold& fold : Folds) {
        if (fold.keypad == key) {
            return num_lock ? fold.digit : fold.navigation;
        }
    }
    // Keys without a row end up here. No result in the table is itself a keypad key, so folding a
    // key a second time changes nothing.
    return key;
}

} // namespace Launcher::ui
