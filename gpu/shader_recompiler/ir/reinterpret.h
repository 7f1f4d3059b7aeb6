// The per-component number conversions and component selects of formatted
// buffer and image accesses: what the guest's number format and destination
// selects mean on top of the host format the access is lowered to. Buffers
// and images share them.
#pragma once

#include "shader_recompiler/ir/value.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader::IR {

class IREmitter;

using AmdGpu::NumberConversion;

// The conversion of a guest format pair; a pair no conversion serves (SnormNz
// with a data format that has no 8- or 16-bit components) fails the
// translation.
NumberConversion NumberConversionOf(AmdGpu::NumberFormat format, AmdGpu::DataFormat data_format);

// The value a shader sees for one component read as `value` (a float, or an
// integer's bits when the access unpacked an integer format).
F32 ApplyReadNumberConversion(IREmitter& ir, const F32& value, NumberConversion conversion);

// The component to store for the shader's `value`: a float, or an integer's
// bits for the integer conversions. Srgb has no write form.
F32 ApplyWriteNumberConversion(IREmitter& ir, const F32& value, NumberConversion conversion);

// The F32x4 a shader reads through the selects `mapping`: Zero and One (and
// the unnamed 2 and 3, as zero) give constants, Red to Alpha pick components
// 0 to 3 of `vector`. The identity mapping returns `vector` itself.
Value ApplySwizzle(IREmitter& ir, const Value& vector, AmdGpu::CompMapping mapping);

// The F32x4 to store for the shader's `vector` read through `mapping`: each
// stored channel takes the first position whose select names it, and a
// channel no select names is 0.0. The identity mapping returns `vector`.
Value ApplyInverseSwizzle(IREmitter& ir, const Value& vector, AmdGpu::CompMapping mapping);

} // namespace Shader::IR
