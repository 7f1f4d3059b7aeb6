// Recording a trophy unlock and showing the unlocks one pop-up at a time,
// each for 4.8 s, with its sound and notification starting with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trophy/trophy_state.h"

namespace Launcher::trophy {

// How long one pop-up shows.
inline constexpr float PopupSeconds = 4.8f;

// Records the unlock of `id` at `unix_now` with the lock of `shared` held:
// unless it was unlocked already, queues its pop-up, unlocks the platinum
// at `unix_now` + 1 when this completes ids 1 to 34 (queued after it), and
// starts the next pop-up. Returns the record serialised for the state files,
// which the caller writes once it has released the lock; nothing when the
// trophy was unlocked already.
[[nodiscard]] std::optional<std::string> record_unlock(SharedTrophyState& shared, std::uint32_t id,
                                                       std::string_view language,
                                                       std::uint64_t unix_now,
                                                       std::chrono::steady_clock::time_point now);

// With the lock of `shared` held: ends the active pop-up once it has shown
// for 4.8 s, then, when none shows, starts the first queued one (named in
// `language`) with its sound and notification. Queued ids above 34 are
// dropped, one per call.
void next_popup(SharedTrophyState& shared, std::string_view language,
                std::chrono::steady_clock::time_point now);

// Seconds from `shown_at` to `now`, 0 when the clock reads earlier.
float SecondsShown(std::chrono::steady_clock::time_point shown_at,
                   std::chrono::steady_clock::time_point now);

} // namespace Launcher::trophy
