// Conversions of the GPU's small packed number formats to 32-bit floats.
#pragma once

#include "common/types.h"

namespace NumberUtils {

// Unsigned 11-bit float (5-bit exponent, 6-bit mantissa); bits above 10 are ignored.
float Uf11ToF32(u16 value);
// Unsigned 10-bit float (5-bit exponent, 5-bit mantissa); bits above 9 are ignored.
float Uf10ToF32(u16 value);
// Exact IEEE 754 binary16 to binary32, subnormals, infinities and NaN payloads included.
float Uf16ToF32(u16 value);

// Normalised conversions: the whole argument times 1/(2^n - 1) (unsigned) or
// 1/(2^(n-1) - 1) (signed). Bits above n are not masked and signed results are
// not clamped, so the most negative code lands a little below -1.
float U2ToUnorm(u8 value);
float S2ToSnorm(s8 value);
float U4ToUnorm(u8 value);
float S4ToSnorm(s8 value);
float U5ToUnorm(u8 value);
float S5ToSnorm(s8 value);
float U6ToUnorm(u8 value);
float S6ToSnorm(s8 value);
float U8ToUnorm(u8 value);
float S8ToSnorm(s8 value);
float U10ToUnorm(u16 value);
float S10ToSnorm(s16 value);
float U16ToUnorm(u16 value);
float S16ToSnorm(s16 value);

} // namespace NumberUtils
