// The console's graphics driver as the game sees it: the functions it
// imports by identifier to build PM4 command buffers, bind shaders, submit
// work, map compute queues and connect GPU events, plus the driver's
// registration, which creates the command processor and the presenter.
// Game threads call every function here, possibly at the same time.
#pragma once

#include "common/types.h"
#include "core/libraries/gnmdriver/stubs.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {
struct OrbisKernelEvent;
}

namespace Libraries::GnmDriver {

// Error values returned to the game.
namespace GnmError {
constexpr s32 InvalidArgument = static_cast<s32>(0x80D11000); // a bad submission argument
constexpr s32 FlipQueueFull = static_cast<s32>(0x80D11081);
// Compute-queue mapping.
constexpr s32 BadPipeId = static_cast<s32>(0x80D17000);
constexpr s32 BadQueueId = static_cast<s32>(0x80D17001);
constexpr s32 BadRingSize = static_cast<s32>(0x80D17002);
constexpr s32 MisalignedRingBase = static_cast<s32>(0x80D17003);
constexpr s32 MisalignedReadPointer = static_cast<s32>(0x80D17004);
// An unknown built-in shader, and the fixed results of the stubs.
constexpr s32 Failed = static_cast<s32>(0x8EEE00FF);
constexpr s32 ValidationOff = static_cast<s32>(0x80D13FFF);
constexpr s32 InterfaceUnavailable = static_cast<s32>(0x80000000);
constexpr s32 CaptureToolMissing = static_cast<s32>(0x80D1500F);
constexpr s32 CaptureFailed = static_cast<s32>(0x80D15001);
// A command-buffer builder's refusal.
constexpr s32 Refused = -1;
} // namespace GnmError

// The game's compiled SDK version, fixed by RegisterLib; 0 when the kernel
// could not tell it.
u32 CompiledSdkVersion();

// Creates the command processor and the presenter, records the SDK version,
// installs the GPU-idle handler and enters the 254 driver functions into the
// symbol table. Called once, after the game window exists.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

// Command-buffer builders: each fills exactly the command space it is given
// (or refuses and writes nothing), ending in a NOP over the rest.
s32 sceGnmDispatchDirect(u32* cmd, u32 size, u32 threads_x, u32 threads_y, u32 threads_z,
                         u32 flags);
s32 sceGnmDrawIndex(u32* cmd, u32 size, u32 index_count, u64 index_addr, u32 flags, u32 type);
s32 sceGnmDrawIndexAuto(u32* cmd, u32 size, u32 index_count, u32 flags);
s32 sceGnmDrawIndexOffset(u32* cmd, u32 size, u32 index_offset, u32 index_count, u32 flags);
s32 sceGnmDrawIndirect(u32* cmd, u32 size, u32 data_offset, u32 shader_stage,
                       u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags);
s32 sceGnmDrawIndexIndirect(u32* cmd, u32 size, u32 data_offset, u32 shader_stage,
                            u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags);
s32 sceGnmDrawIndirectMulti(u32* cmd, u32 size, u32 data_offset, u32 draw_count, u32 shader_stage,
                            u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags);
s32 sceGnmDrawIndexIndirectMulti(u32* cmd, u32 size, u32 data_offset, u32 draw_count,
                                 u32 shader_stage, u32 vertex_sgpr_offset, u32 instance_sgpr_offset,
                                 u32 flags);
s32 sceGnmDrawIndexIndirectCountMulti(u32* cmd, u32 size, u32 data_offset, u32 max_count,
                                      u64 count_addr, u32 shader_stage, u32 vertex_sgpr_offset,
                                      u32 instance_sgpr_offset, u32 flags);
// Not supported: log and refuse.
s32 sceGnmDrawIndexMultiInstanced();
s32 sceGnmDrawIndirectCountMulti();
// State blocks: the dwords written, or 0 when the space does not fit.
s32 sceGnmDrawInitDefaultHardwareState(u32* cmd, u32 size);
s32 sceGnmDrawInitDefaultHardwareState175(u32* cmd, u32 size);
s32 sceGnmDrawInitDefaultHardwareState200(u32* cmd, u32 size);
s32 sceGnmDrawInitDefaultHardwareState350(u32* cmd, u32 size);
s32 sceGnmDispatchInitDefaultHardwareState(u32* cmd, u32 size);
s32 sceGnmDrawInitToDefaultContextState(u32* cmd, u32 size);
s32 sceGnmDrawInitToDefaultContextState400(u32* cmd, u32 size);
s32 sceGnmDrawInitToDefaultContextStateInternalCommand(u32* cmd, u32 size);
s32 sceGnmResetVgtControl(u32* cmd, u32 size);
s32 sceGnmSetVgtControl(u32* cmd, u32 size, u32 prim_group_size_minus_one, u32 partial_vs_wave_mode,
                        u32 switch_mode);
s32 sceGnmInsertPushMarker(u32* cmd, u32 size, const char* name);
s32 sceGnmInsertSetMarker(u32* cmd, u32 size, const char* name);
s32 sceGnmInsertPushColorMarker(u32* cmd, u32 size, const char* name, u32 color);
s32 sceGnmInsertPopMarker(u32* cmd, u32 size);
s32 sceGnmInsertDingDongMarker(u32* cmd, u32 size);
s32 sceGnmInsertWaitFlipDone(u32* cmd, u32 size, s32 video_out_handle, u32 display_buffer_index);
u64 sceGnmGetGpuCoreClockFrequency();

// Shader-state builders: bind one program to a hardware stage from the
// register array the game's shader tools lay out.
s32 sceGnmSetVsShader(u32* cmd, u32 size, const u32* vs_regs, u32 modifier);
s32 sceGnmUpdateVsShader(u32* cmd, u32 size, const u32* vs_regs, u32 modifier);
s32 sceGnmSetEsShader(u32* cmd, u32 size, const u32* es_regs, u32 modifier);
s32 sceGnmSetLsShader(u32* cmd, u32 size, const u32* ls_regs, u32 modifier);
s32 sceGnmSetGsShader(u32* cmd, u32 size, const u32* gs_regs);
s32 sceGnmUpdateGsShader(u32* cmd, u32 size, const u32* gs_regs);
s32 sceGnmSetHsShader(u32* cmd, u32 size, const u32* hs_regs, u32 ls_hs_config);
s32 sceGnmUpdateHsShader(u32* cmd, u32 size, const u32* hs_regs, u32 ls_hs_config);
s32 sceGnmSetPsShader(u32* cmd, u32 size, const u32* ps_regs);
s32 sceGnmSetPsShader350(u32* cmd, u32 size, const u32* ps_regs);
s32 sceGnmUpdatePsShader(u32* cmd, u32 size, const u32* ps_regs);
s32 sceGnmUpdatePsShader350(u32* cmd, u32 size, const u32* ps_regs);
s32 sceGnmSetCsShader(u32* cmd, u32 size, const u32* cs_regs);
s32 sceGnmSetCsShaderWithModifier(u32* cmd, u32 size, const u32* cs_regs, u32 modifier);
// Bind the library's built-in full-screen vertex shader and zero-colour
// pixel shaders.
s32 sceGnmSetEmbeddedVsShader(u32* cmd, u32 size, u32 shader_id, u32 modifier);
s32 sceGnmSetEmbeddedPsShader(u32* cmd, u32 size, u32 shader_id, u32 modifier);

// Submission, compute queues and GPU events.
s32 sceGnmSubmitCommandBuffersForWorkload(u32 workload, u32 count, const u32* dcb_gpu_addrs[],
                                          const u32* dcb_sizes_in_bytes, const u32* ccb_gpu_addrs[],
                                          const u32* ccb_sizes_in_bytes);
s32 sceGnmSubmitCommandBuffers(u32 count, const u32* dcb_gpu_addrs[], const u32* dcb_sizes_in_bytes,
                               const u32* ccb_gpu_addrs[], const u32* ccb_sizes_in_bytes);
s32 sceGnmSubmitAndFlipCommandBuffersForWorkload(u32 workload, u32 count, u32* dcb_gpu_addrs[],
                                                 u32* dcb_sizes_in_bytes, u32* ccb_gpu_addrs[],
                                                 u32* ccb_sizes_in_bytes, u32 video_out_handle,
                                                 u32 display_buffer_index, u32 flip_mode,
                                                 s64 flip_arg);
s32 sceGnmSubmitAndFlipCommandBuffers(u32 count, u32* dcb_gpu_addrs[], u32* dcb_sizes_in_bytes,
                                      u32* ccb_gpu_addrs[], u32* ccb_sizes_in_bytes,
                                      u32 video_out_handle, u32 display_buffer_index, u32 flip_mode,
                                      s64 flip_arg);
s32 sceGnmSubmitDone();
void sceGnmDingDong(u32 gnm_vqid, u32 next_offset_dw);
void sceGnmDingDongForWorkload(u32 gnm_vqid, u32 next_offset_dw, u64 workload_id);
s32 sceGnmMapComputeQueue(u32 pipe_id, u32 queue_id, u64 ring_base_addr, u32 ring_size_dw,
                          u32* read_ptr_addr);
s32 sceGnmMapComputeQueueWithPriority(u32 pipe_id, u32 queue_id, u64 ring_base_addr,
                                      u32 ring_size_dw, u32* read_ptr_addr, u32 priority);
s32 sceGnmUnmapComputeQueue(u32 vqid);
s32 sceGnmAddEqEvent(s64 eq, u64 id, void* udata);
s32 sceGnmDeleteEqEvent(s64 eq, u64 id);
u64 sceGnmGetEqEventType(const Kernel::OrbisKernelEvent* ev);

// State queries, workloads and packet writers.
s32 sceGnmAreSubmitsAllowed();
s32 sceGnmCreateWorkloadStream(u64 name, u32* workload_stream);
s32 sceGnmBeginWorkload(u32 workload_stream, u64* workload);
s32 sceGnmEndWorkload(u64 workload);
s32 sceGnmDispatchIndirect(u32* cmd, u32 size, u32 data_offset, u32 modifier);
s32 sceGnmDispatchIndirectOnMec(u32* cmd, u32 size, u64 args_address, u32 modifier);
s32 sceGnmComputeWaitOnAddress(u32* cmd, u32 size, u64 address, u32 mask, u32 compare_function,
                               u32 reference);
s32 sceGnmLogicalCuMaskToPhysicalCuMask(s64 unused, s32 logical_cu_mask);
u32 sceGnmDrawInitToDefaultContextStateInternalSize();
u64 sceGnmGetTheTessellationFactorRingBufferBaseAddress();

#define GNM_DECLARE_STUB(name, group) GNM_STUB_RESULT_##group name();
GNM_STUB_FUNCTIONS(GNM_DECLARE_STUB)
#undef GNM_DECLARE_STUB

} // namespace Libraries::GnmDriver
