// The error values video out returns to the game.
#pragma once

#include "common/types.h"

namespace Libraries::VideoOut::VideoOutError {

// The literals exceed the s32 maximum, so the casts make them negative: 0x80290001 becomes
// -2144796671. The numbering has gaps, such as 0x80290003, so each constant spells out its value
// and must not be renumbered to close them.
constexpr s32 InvalidValue = static_cast<s32>(0x80290001);
constexpr s32 InvalidAddress = static_cast<s32>(0x80290002);
constexpr s32 InvalidPitch = static_cast<s32>(0x80290004);
constexpr s32 InvalidTilingMode = static_cast<s32>(0x80290007);
constexpr s32 InvalidAspectRatio = static_cast<s32>(0x80290008);
constexpr s32 ResourceBusy = static_cast<s32>(0x80290009);
constexpr s32 InvalidIndex = static_cast<s32>(0x8029000A);
constexpr s32 InvalidHandle = static_cast<s32>(0x8029000B);
constexpr s32 InvalidEventQueue = static_cast<s32>(0x8029000C);
constexpr s32 InvalidEvent = static_cast<s32>(0x8029000D);
constexpr s32 NoEmptySlot = static_cast<s32>(0x8029000F);
constexpr s32 SlotOccupied = static_cast<s32>(0x80290010);
constexpr s32 FlipQueueFull = static_cast<s32>(0x80290012);

} // namespace Libraries::VideoOut::VideoOutError
