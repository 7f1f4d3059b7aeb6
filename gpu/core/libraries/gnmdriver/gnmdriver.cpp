// The graphics driver's registration: it creates the command processor and
// the presenter, records the game's SDK version, installs the GPU-idle
// handler and publishes the 254 driver functions under their identifiers.
#include <array>
#include <memory>
#include <mutex>

#include "common/emulator_settings.h"
#include "common/logging/log.h"
#include "common/singleton.h"
#include "core/libraries/gnmdriver/driver.h"
#include "core/libraries/gnmdriver/driver_state.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/videoout/video_out.h"
#include "core/loader/symbols_resolver.h"
#include "shim/window.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_presenter.h"

// Defined in this order so that process exit destroys the command processor
// first (joining its thread, the only raiser of GpuIdle), then the gate's
// condition variable, then the presenter.
std::unique_ptr<Vulkan::Presenter> presenter;

namespace Libraries::GnmDriver {

// A plain std::mutex, so it cannot be taken twice by one thread: code that already holds it must
// not call another driver function that locks it.
std::mutex m_submit_lock;
// Separate from m_submit_lock because a caller waits at the gate while still holding that one. If
// reopening the gate needed m_submit_lock, the thread raising GpuIdle would block behind the very
// waiter it has to wake.
std::mutex m_wait_idle;
// Pair it with m_wait_idle. Clearing the flag and notifying without ever taking that mutex could
// fall between a waiter's check and its sleep, and the wake-up would be lost even though the flag
// is atomic.
std::condition_variable cv_lock;
// Starts at 0, an open gate, so the first submissions do not wait for an idle interrupt that no
// earlier frame has caused.
std::atomic<u32> submits_suspended{0};
// Stays 0 when the version query fails, which DefaultStateSequence treats as older than every
// threshold.
u32 compiled_sdk_version = 0;

} // namespace Libraries::GnmDriver

// The destruction order relies on these definitions sharing one translation unit, where C++
// destroys objects of static storage in reverse order of construction. Between units that order is
// not fixed, so moving a definition elsewhere gives up the guarantee.
std::unique_ptr<AmdGpu::Liverpool> liverpool;

namespace Libraries::GnmDriver {
namespace {

// Room for the command-buffer copies when they are switched on: 2 MiB each.
constexpr u32 CmdBufferCopyDwords = 524'288;

// The module name, passed to AddSymbol for every entry. It has the same text as Driver but fills
// another argument, so the two are not interchangeable: the library varies from entry to entry
// while the module does not.
constexpr const char* Module = "libSceGnmDriver";
constexpr const char* Driver = "libSceGnmDriver";
// This name and those below are further libraries of the same module. A function is published
// under one of them by its own table entry, whether or not Driver lists it too.
constexpr const char* DebugModuleReset = "libSceGnmDebugModuleReset";
constexpr const char* DebugReset = "libSceGnmDebugReset";
constexpr const char* DriverCompat = "libSceGnmDriverCompat";
constexpr const char* ResourceRegistration = "libSceGnmDriverResourceRegistration";
// Repeats a function that Driver already carries: identifier Fwvh++m9IQI appears once under each
// library, both times with the address of sceGnmGetGpuCoreClockFrequency.
constexpr const char* GetGpuCoreClockFrequency = "libSceGnmGetGpuCoreClockFrequency";
// Both entries under this library are repeats from Driver, with the same identifiers and the same
// functions. A change to either function therefore shows through both libraries.
constexpr const char* WaitFreeSubmit = "libSceGnmWaitFreeSubmit";

// Deduces the function's type, so one helper serves every signature in the table without a cast at
// each entry. An overloaded name would not compile here, because the type could not be deduced
// from it.
template <typename Function>
u64 Address(Function* function) {
    // This cast is not allowed in a constant expression, which is why the table is a
    // function-local static filled on first use and not a constexpr array like the default-state
    // blocks.
    return reinterpret_cast<u64>(function);
}

// One exported function. The identifier alone is not a unique key, since some occur under two
// libraries; identifier and library together tell entries apart. The strings are literals that
// live as long as the process, so an entry owns nothing and can be copied freely. Extra rows
// beyond the array's size fail to compile, but missing ones would leave trailing entries with null
// strings and address 0, so the size must change together with the rows.
struct TableEntry {
    // Goes to AddSymbol exactly as written, including case and the characters + and -. The
    // compiler cannot notice a mistyped one.
    const char* nid;
    const char* library;
    // The host function's address as a plain integer. Its signature is lost here, so nothing
    // checks that an identifier is paired with a function taking the arguments its caller will
    // pass.
    u64 address;
};

// In registration order.
const std::array<TableEntry, 254>& FunctionTable() {
    // clang-format off
    static const std::array<TableEntry, 254> table{{
    {"b0xyllnVY-I", Driver, Address(sceGnmAddEqEvent)},
    {"b08AgtPlHPg", Driver, Address(sceGnmAreSubmitsAllowed)},
    {"ihxrbsoSKWc", Driver, Address(sceGnmBeginWorkload)},
    {"ffrNQOshows", Driver, Address(sceGnmComputeWaitOnAddress)},
    {"EJapNl2+pgU", Driver, Address(sceGnmComputeWaitSemaphore)},
    {"5udAm+6boVg", Driver, Address(sceGnmCreateWorkloadStream)},
    {"jwCEzr7uEP4", Driver, Address(sceGnmDebuggerGetAddressWatch)},
    {"PNf0G7gvFHQ", Driver, Address(sceGnmDebuggerHaltWavefront)},
    {"nO-tMnaxJiE", Driver, Address(sceGnmDebuggerReadGds)},
    {"t0HIQWnvK9E", Driver, Address(sceGnmDebuggerReadSqIndirectRegister)},
    {"HsLtF4jKe48", Driver, Address(sceGnmDebuggerResumeWavefront)},
    {"JRKSSV0YzwA", Driver, Address(sceGnmDebuggerResumeWavefrontCreation)},
    {"jpTMyYB8UBI", Driver, Address(sceGnmDebuggerSetAddressWatch)},
    {"MJG69Q7ti+s", Driver, Address(sceGnmDebuggerWriteGds)},
    {"PaFw9w6f808", Driver, Address(sceGnmDebuggerWriteSqIndirectRegister)},
    {"qpGITzPE+Zc", Driver, Address(sceGnmDebugHardwareStatus)},
    {"PVT+fuoS9gU", Driver, Address(sceGnmDeleteEqEvent)},
    {"UtObDRQiGbs", Driver, Address(sceGnmDestroyWorkloadStream)},
    {"bX5IbRvECXk", Driver, Address(sceGnmDingDong)},
    {"byXlqupd8cE", Driver, Address(sceGnmDingDongForWorkload)},
    {"HHo1BAljZO8", Driver, Address(sceGnmDisableMipStatsReport)},
    {"0BzLGljcwBo", Driver, Address(sceGnmDispatchDirect)},
    {"Z43vKp5k7r0", Driver, Address(sceGnmDispatchIndirect)},
    {"wED4ZXCFJT0", Driver, Address(sceGnmDispatchIndirectOnMec)},
    {"nF6bFRUBRAU", Driver, Address(sceGnmDispatchInitDefaultHardwareState)},
    {"HlTPoZ-oY7Y", Driver, Address(sceGnmDrawIndex)},
    {"GGsn7jMTxw4", Driver, Address(sceGnmDrawIndexAuto)},
    {"ED9-Fjr8Ta4", Driver, Address(sceGnmDrawIndexIndirect)},
    {"thbPcG7E7qk", Driver, Address(sceGnmDrawIndexIndirectCountMulti)},
    {"5q95ravnueg", Driver, Address(sceGnmDrawIndexIndirectMulti)},
    {"jHdPvIzlpKc", Driver, Address(sceGnmDrawIndexMultiInstanced)},
    {"oYM+YzfCm2Y", Driver, Address(sceGnmDrawIndexOffset)},
    {"4v+otIIdjqg", Driver, Address(sceGnmDrawIndirect)},
    {"cUCo8OvArrw", Driver, Address(sceGnmDrawIndirectCountMulti)},
    {"f5QQLp9rzGk", Driver, Address(sceGnmDrawIndirectMulti)},
    {"Idffwf3yh8s", Driver, Address(sceGnmDrawInitDefaultHardwareState)},
    {"QhnyReteJ1M", Driver, Address(sceGnmDrawInitDefaultHardwareState175)},
    {"0H2vBYbTLHI", Driver, Address(sceGnmDrawInitDefaultHardwareState200)},
    {"yb2cRhagD1I", Driver, Address(sceGnmDrawInitDefaultHardwareState350)},
    {"8lH54sfjfmU", Driver, Address(sceGnmDrawInitToDefaultContextState)},
    {"im2ZuItabu4", Driver, Address(sceGnmDrawInitToDefaultContextState400)},
    {"stDSYW2SBVM", Driver, Address(sceGnmDrawOpaqueAuto)},
    {"TLV4mswiZ4A", Driver, Address(sceGnmDriverCaptureInProgress)},
    {"ODEeJ1GfDtE", Driver, Address(sceGnmDriverInternalRetrieveGnmInterface)},
    {"4LSXsEKPTsE", Driver, Address(sceGnmDriverInternalRetrieveGnmInterfaceForGpuDebugger)},
    {"MpncRjHNYRE", Driver, Address(sceGnmDriverInternalRetrieveGnmInterfaceForGpuException)},
    {"EwjWGcIOgeM", Driver, Address(sceGnmDriverInternalRetrieveGnmInterfaceForHDRScopes)},
    {"3EXdrVC7WFk", Driver, Address(sceGnmDriverInternalRetrieveGnmInterfaceForReplay)},
    {"P9iKqxAGeck", Driver, Address(sceGnmDriverInternalRetrieveGnmInterfaceForResourceRegistration)},
    {"t-vIc5cTEzg", Driver, Address(sceGnmDriverInternalRetrieveGnmInterfaceForValidation)},
    {"BvvO8Up88Zc", Driver, Address(sceGnmDriverInternalVirtualQuery)},
    {"R6z1xM3pW-w", Driver, Address(sceGnmDriverTraceInProgress)},
    {"d88anrgNoKY", Driver, Address(sceGnmDriverTriggerCapture)},
    {"Fa3x75OOLRA", Driver, Address(sceGnmEndWorkload)},
    {"4Mv9OXypBG8", Driver, Address(sceGnmFindResourcesPublic)},
    {"iBt3Oe00Kvc", Driver, Address(sceGnmFlushGarlic)},
    {"GviyYfFQIkc", Driver, Address(sceGnmGetCoredumpAddress)},
    {"meiO-5ZCVIE", Driver, Address(sceGnmGetCoredumpMode)},
    {"O-7nHKgcNSQ", Driver, Address(sceGnmGetCoredumpProtectionFaultTimestamp)},
    {"bSJFzejYrJI", Driver, Address(sceGnmGetDbgGcHandle)},
    {"pd4C7da6sEg", Driver, Address(sceGnmGetDebugTimestamp)},
    {"UoYY0DWMC0U", Driver, Address(sceGnmGetEqEventType)},
    {"H7-fgvEutM0", Driver, Address(sceGnmGetEqTimeStamp)},
    {"oL4hGI1PMpw", Driver, Address(sceGnmGetGpuBlockStatus)},
    {"Fwvh++m9IQI", Driver, Address(sceGnmGetGpuCoreClockFrequency)},
    {"tZCSL5ulnB4", Driver, Address(sceGnmGetGpuInfoStatus)},
    {"iFirFzgYsvw", Driver, Address(sceGnmGetLastWaitedAddress)},
    {"KnldROUkWJY", Driver, Address(sceGnmGetNumTcaUnits)},
    {"FFVZcCu3zWU", Driver, Address(sceGnmGetOffChipTessellationBufferSize)},
    {"QJjPjlmPAL0", Driver, Address(sceGnmGetOwnerName)},
    {"dewXw5roLs0", Driver, Address(sceGnmGetPhysicalCounterFromVirtualized)},
    {"fzJdEihTFV4", Driver, Address(sceGnmGetProtectionFaultTimeStamp)},
    {"4PKnYXOhcx4", Driver, Address(sceGnmGetResourceBaseAddressAndSizeInBytes)},
    {"O0S96YnD04U", Driver, Address(sceGnmGetResourceName)},
    {"UBv7FkVfzcQ", Driver, Address(sceGnmGetResourceShaderGuid)},
    {"bdqdvIkLPIU", Driver, Address(sceGnmGetResourceType)},
    {"UoBuWAhKk7U", Driver, Address(sceGnmGetResourceUserData)},
    {"nEyFbYUloIM", Driver, Address(sceGnmGetShaderProgramBaseAddress)},
    {"k7iGTvDQPLQ", Driver, Address(sceGnmGetShaderStatus)},
    {"ln33zjBrfjk", Driver, Address(sceGnmGetTheTessellationFactorRingBufferBaseAddress)},
    {"QLdG7G-PBZo", Driver, Address(sceGnmGpuPaDebugEnter)},
    {"tVEdZe3wlbY", Driver, Address(sceGnmGpuPaDebugLeave)},
    {"NfvOrNzy6sk", Driver, Address(sceGnmInsertDingDongMarker)},
    {"7qZVNgEu+SY", Driver, Address(sceGnmInsertPopMarker)},
    {"aPIZJTXC+cU", Driver, Address(sceGnmInsertPushColorMarker)},
    {"W1Etj-jlW7Y", Driver, Address(sceGnmInsertPushMarker)},
    {"aj3L-iaFmyk", Driver, Address(sceGnmInsertSetColorMarker)},
    {"jiItzS6+22g", Driver, Address(sceGnmInsertSetMarker)},
    {"URDgJcXhQOs", Driver, Address(sceGnmInsertThreadTraceMarker)},
    {"1qXLHIpROPE", Driver, Address(sceGnmInsertWaitFlipDone)},
    {"HRyNHoAjb6E", Driver, Address(sceGnmIsCoredumpValid)},
    {"jg33rEKLfVs", Driver, Address(sceGnmIsUserPaEnabled)},
    {"26PM5Mzl8zc", Driver, Address(sceGnmLogicalCuIndexToPhysicalCuIndex)},
    {"RU74kek-N0c", Driver, Address(sceGnmLogicalCuMaskToPhysicalCuMask)},
    {"Kl0Z3LH07QI", Driver, Address(sceGnmLogicalTcaUnitToPhysical)},
    {"29oKvKXzEZo", Driver, Address(sceGnmMapComputeQueue)},
    {"A+uGq+3KFtQ", Driver, Address(sceGnmMapComputeQueueWithPriority)},
    {"+N+wrSYBLIw", Driver, Address(sceGnmPaDisableFlipCallbacks)},
    {"8WDA9RiXLaw", Driver, Address(sceGnmPaEnableFlipCallbacks)},
    {"tNuT48mApTc", Driver, Address(sceGnmPaHeartbeat)},
    {"6IMbpR7nTzA", Driver, Address(sceGnmQueryResourceRegistrationUserMemoryRequirements)},
    {"+rJnw2e9O+0", Driver, Address(sceGnmRaiseUserExceptionEvent)},
    {"9Mv61HaMhfA", Driver, Address(sceGnmRegisterGdsResource)},
    {"t7-VbMosbR4", Driver, Address(sceGnmRegisterGnmLiveCallbackConfig)},
    {"ZFqKFl23aMc", Driver, Address(sceGnmRegisterOwner)},
    {"nvEwfYAImTs", Driver, Address(sceGnmRegisterResource)},
    {"gObODli-OH8", Driver, Address(sceGnmRequestFlipAndSubmitDone)},
    {"6YRHhh5mHCs", Driver, Address(sceGnmRequestFlipAndSubmitDoneForWorkload)},
    {"f85orjx7qts", Driver, Address(sceGnmRequestMipStatsReportAndReset)},
    {"MYRtYhojKdA", Driver, Address(sceGnmResetVgtControl)},
    {"hS0MKPRdNr0", Driver, Address(sceGnmSdmaClose)},
    {"31G6PB2oRYQ", Driver, Address(sceGnmSdmaConstFill)},
    {"Lg2isla2XeQ", Driver, Address(sceGnmSdmaCopyLinear)},
    {"-Se2FY+UTsI", Driver, Address(sceGnmSdmaCopyTiled)},
    {"OlFgKnBsALE", Driver, Address(sceGnmSdmaCopyWindow)},
    {"LQQN0SwQv8c", Driver, Address(sceGnmSdmaFlush)},
    {"suUlSjWr7CE", Driver, Address(sceGnmSdmaGetMinCmdSize)},
    {"5AtqyMgO7fM", Driver, Address(sceGnmSdmaOpen)},
    {"KXltnCwEJHQ", Driver, Address(sceGnmSetCsShader)},
    {"Kx-h-nWQJ8A", Driver, Address(sceGnmSetCsShaderWithModifier)},
    {"X9Omw9dwv5M", Driver, Address(sceGnmSetEmbeddedPsShader)},
    {"+AFvOEXrKJk", Driver, Address(sceGnmSetEmbeddedVsShader)},
    {"FUHG8sQ3R58", Driver, Address(sceGnmSetEsShader)},
    {"jtkqXpAOY6w", Driver, Address(sceGnmSetGsRingSizes)},
    {"UJwNuMBcUAk", Driver, Address(sceGnmSetGsShader)},
    {"VJNjFtqiF5w", Driver, Address(sceGnmSetHsShader)},
    {"vckdzbQ46SI", Driver, Address(sceGnmSetLsShader)},
    {"bQVd5YzCal0", Driver, Address(sceGnmSetPsShader)},
    {"5uFKckiJYRM", Driver, Address(sceGnmSetPsShader350)},
    {"q-qhDxP67Hg", Driver, Address(sceGnmSetResourceRegistrationUserMemory)},
    {"K3BKBBYKUSE", Driver, Address(sceGnmSetResourceUserData)},
    {"0O3xxFaiObw", Driver, Address(sceGnmSetSpiEnableSqCounters)},
    {"lN7Gk-p9u78", Driver, Address(sceGnmSetSpiEnableSqCountersForUnitInstance)},
    {"+xuDhxlWRPg", Driver, Address(sceGnmSetupMipStatsReport)},
    {"cFCp0NX8wf0", Driver, Address(sceGnmSetVgtControl)},
    {"gAhCn6UiU4Y", Driver, Address(sceGnmSetVsShader)},
    {"y+iI2lkX+qI", Driver, Address(sceGnmSetWaveLimitMultiplier)},
    {"XiyzNZ9J4nQ", Driver, Address(sceGnmSetWaveLimitMultipliers)},
    {"kkn+iy-mhyg", Driver, Address(sceGnmSpmEndSpm)},
    {"aqhuK2Mj4X4", Driver, Address(sceGnmSpmInit)},
    {"KHpZ9hJo1c0", Driver, Address(sceGnmSpmInit2)},
    {"QEsMC+M3yjE", Driver, Address(sceGnmSpmSetDelay)},
    {"hljMAxTLNF0", Driver, Address(sceGnmSpmSetMuxRam)},
    {"bioGsp74SLM", Driver, Address(sceGnmSpmSetMuxRam2)},
    {"cMWWYeqQQlM", Driver, Address(sceGnmSpmSetSelectCounter)},
    {"-zJi8Vb4Du4", Driver, Address(sceGnmSpmSetSpmSelects)},
    {"xTsOqp-1bE4", Driver, Address(sceGnmSpmSetSpmSelects2)},
    {"AmmYLcJGTl0", Driver, Address(sceGnmSpmStartSpm)},
    {"UHDiSFDxNao", Driver, Address(sceGnmSqttFini)},
    {"a3tLC56vwug", Driver, Address(sceGnmSqttFinishTrace)},
    {"L-owl1dSKKg", Driver, Address(sceGnmSqttGetBcInfo)},
    {"LQtzqghKQm4", Driver, Address(sceGnmSqttGetGpuClocks)},
    {"wYN5mmv6Ya8", Driver, Address(sceGnmSqttGetHiWater)},
    {"9X4SkENMS0M", Driver, Address(sceGnmSqttGetStatus)},
    {"lbMccQM2iqc", Driver, Address(sceGnmSqttGetTraceCounter)},
    {"DYAC6JUeZvM", Driver, Address(sceGnmSqttGetTraceWptr)},
    {"pS2tjBxzJr4", Driver, Address(sceGnmSqttGetWrapCounts)},
    {"rXV8az6X+fM", Driver, Address(sceGnmSqttGetWrapCounts2)},
    {"ARS+TNLopyk", Driver, Address(sceGnmSqttGetWritebackLabels)},
    {"X6yCBYPP7HA", Driver, Address(sceGnmSqttInit)},
    {"2IJhUyK8moE", Driver, Address(sceGnmSqttSelectMode)},
    {"QA5h6Gh3r60", Driver, Address(sceGnmSqttSelectTarget)},
    {"F5XJY1XHa3Y", Driver, Address(sceGnmSqttSelectTokens)},
    {"wJtaTpNZfH4", Driver, Address(sceGnmSqttSetCuPerfMask)},
    {"kY4dsQh+SH4", Driver, Address(sceGnmSqttSetDceEventWrite)},
    {"7XRH1CIfNpI", Driver, Address(sceGnmSqttSetHiWater)},
    {"05YzC2r3hHo", Driver, Address(sceGnmSqttSetTraceBuffer2)},
    {"ASUric-2EnI", Driver, Address(sceGnmSqttSetTraceBuffers)},
    {"gPxYzPp2wlo", Driver, Address(sceGnmSqttSetUserData)},
    {"d-YcZX7SIQA", Driver, Address(sceGnmSqttSetUserdataTimer)},
    {"ru8cb4he6O8", Driver, Address(sceGnmSqttStartTrace)},
    {"gVuGo1nBnG8", Driver, Address(sceGnmSqttStopTrace)},
    {"OpyolX6RwS0", Driver, Address(sceGnmSqttSwitchTraceBuffer)},
    {"dl5u5eGBgNk", Driver, Address(sceGnmSqttSwitchTraceBuffer2)},
    {"QLzOwOF0t+A", Driver, Address(sceGnmSqttWaitForEvent)},
    {"xbxNatawohc", Driver, Address(sceGnmSubmitAndFlipCommandBuffers)},
    {"Ga6r7H6Y0RI", Driver, Address(sceGnmSubmitAndFlipCommandBuffersForWorkload)},
    {"zwY0YV91TTI", Driver, Address(sceGnmSubmitCommandBuffers)},
    {"jRcI8VcgTz4", Driver, Address(sceGnmSubmitCommandBuffersForWorkload)},
    {"yvZ73uQUqrk", Driver, Address(sceGnmSubmitDone)},
    {"ArSg-TGinhk", Driver, Address(sceGnmUnmapComputeQueue)},
    {"yhFCnaz5daw", Driver, Address(sceGnmUnregisterAllResourcesForOwner)},
    {"fhKwCVVj9nk", Driver, Address(sceGnmUnregisterOwnerAndResources)},
    {"k8EXkhIP+lM", Driver, Address(sceGnmUnregisterResource)},
    {"nLM2i2+65hA", Driver, Address(sceGnmUpdateGsShader)},
    {"GNlx+y7xPdE", Driver, Address(sceGnmUpdateHsShader)},
    {"4MgRw-bVNQU", Driver, Address(sceGnmUpdatePsShader)},
    {"mLVL7N7BVBg", Driver, Address(sceGnmUpdatePsShader350)},
    {"V31V01UiScY", Driver, Address(sceGnmUpdateVsShader)},
    {"iCO804ZgzdA", Driver, Address(sceGnmValidateCommandBuffers)},
    {"SXw4dZEkgpA", Driver, Address(sceGnmValidateDisableDiagnostics)},
    {"BgM3t3LvcNk", Driver, Address(sceGnmValidateDisableDiagnostics2)},
    {"qGP74T5OWJc", Driver, Address(sceGnmValidateDispatchCommandBuffers)},
    {"hsZPf1lON7E", Driver, Address(sceGnmValidateDrawCommandBuffers)},
    {"RX7XCNSaL6I", Driver, Address(sceGnmValidateGetDiagnosticInfo)},
    {"5SHGNwLXBV4", Driver, Address(sceGnmValidateGetDiagnostics)},
    {"HzMN7ANqYEc", Driver, Address(sceGnmValidateGetVersion)},
    {"rTIV11nMQuM", Driver, Address(sceGnmValidateOnSubmitEnabled)},
    {"MBMa6EFu4Ko", Driver, Address(sceGnmValidateResetState)},
    {"Q7t4VEYLafI", Driver, Address(sceGnmValidationRegisterMemoryCheckCallback)},
    {"xeTLfxVIQO4", Driver, Address(sceRazorCaptureCommandBuffersOnlyImmediate)},
    {"9thMn+uB1is", Driver, Address(sceRazorCaptureCommandBuffersOnlySinceLastFlip)},
    {"u9YKpRRHe-M", Driver, Address(sceRazorCaptureImmediate)},
    {"4UFagYlfuAM", Driver, Address(sceRazorCaptureSinceLastFlip)},
    {"f33OrruQYbM", Driver, Address(sceRazorIsLoaded)},
    {"Bj0GWi1jWcM", Driver, Address(Func_063D065A2D6359C3)},
    {"DKusr7JYQp0", Driver, Address(Func_0CABACAFB258429D)},
    {"FQzzNvwumaM", Driver, Address(Func_150CF336FC2E99A3)},
    {"F8pof57lLUk", Driver, Address(Func_17CA687F9EE52D49)},
    {"GHC4n3Wca0U", Driver, Address(Func_1870B89F759C6B45)},
    {"JvkCnvaKlV4", Driver, Address(Func_26F9029EF68A955E)},
    {"MB49u6sJLbA", Driver, Address(Func_301E3DBBAB092DB0)},
    {"MLr+Fyrxf+8", Driver, Address(Func_30BAFE172AF17FEF)},
    {"Pmo+ggPZUxc", Driver, Address(Func_3E6A3E8203D95317)},
    {"QP7vDGU0xDQ", Driver, Address(Func_40FEEF0C6534C434)},
    {"QWuQed5Mus4", Driver, Address(Func_416B9079DE4CBACE)},
    {"R3TYO7Tdv5o", Driver, Address(Func_4774D83BB4DDBF9A)},
    {"UGePHM7rmgA", Driver, Address(Func_50678F1CCEEB9A00)},
    {"VKLsX6TGJBM", Driver, Address(Func_54A2EC5FA4C62413)},
    {"WpxSyDE4rms", Driver, Address(Func_5A9C52C83138AE6B)},
    {"XSIZOjHqEUI", Driver, Address(Func_5D22193A31EA1142)},
    {"clo23rtglI0", Driver, Address(Func_725A36DEBB60948D)},
    {"gCGlAvphubs", Driver, Address(Func_8021A502FA61B9BB)},
    {"nQAv4PpA8OY", Driver, Address(Func_9D002FE0FA40F0E6)},
    {"nSl-NqcCi3E", Driver, Address(Func_9D297F36A7028B71)},
    {"otfsenvPebM", Driver, Address(Func_A2D7EC7A7BCF79B3)},
    {"qhKjy4mQhUo", Driver, Address(Func_AA12A3CB8990854A)},
    {"rcjdwAUCC8Y", Driver, Address(Func_ADC8DDC005020BC6)},
    {"sKhoi2ectC0", Driver, Address(Func_B0A8688B679CB42D)},
    {"tIkCC1FXpf8", Driver, Address(Func_B489020B5157A5FF)},
    {"ut57TBmRQN0", Driver, Address(Func_BADE7B4C199140DD)},
    {"0VEbnc-7Pdk", Driver, Address(Func_D1511B9DCFFB3DD9)},
    {"1TRGZJsC5Y4", Driver, Address(Func_D53446649B02E58E)},
    {"2Lbo4o4e8KM", Driver, Address(Func_D8B6E8E28E1EF0A3)},
    {"2T1zOhnddFQ", Driver, Address(Func_D93D733A19DD7454)},
    {"3plUQ7wqgxc", Driver, Address(Func_DE995443BC2A8317)},
    {"326VKBUMI-8", Driver, Address(Func_DF6E9528150C23FF)},
    {"7LTGukH+M1A", Driver, Address(Func_ECB4C6BA41FE3350)},
    {"dqPBvjFVpTA", DebugModuleReset, Address(sceGnmDebugModuleReset)},
    {"RNPAItiMLIg", DebugReset, Address(sceGnmDebugReset)},
    {"xMMot887QXE", DebugReset, Address(Func_C4C328B7CF3B4171)},
    {"pF1HQjbmQJ0", DriverCompat, Address(sceGnmDrawInitToDefaultContextStateInternalCommand)},
    {"jajhf-Gi3AI", DriverCompat, Address(sceGnmDrawInitToDefaultContextStateInternalSize)},
    {"vbcR4Ken6AA", ResourceRegistration, Address(sceGnmFindResources)},
    {"eLQbNsKeTkU", ResourceRegistration, Address(sceGnmGetResourceRegistrationBuffers)},
    {"j6mSQs3UgaY", ResourceRegistration, Address(sceGnmRegisterOwnerForSystem)},
    {"HEOIaxbuVTA", ResourceRegistration, Address(Func_1C43886B16EE5530)},
    {"gQNwGezNDgE", ResourceRegistration, Address(Func_81037019ECCD0E01)},
    {"v7QcBXR48L8", ResourceRegistration, Address(Func_BFB41C057478F0BF)},
    {"5R1E24FRI4w", ResourceRegistration, Address(Func_E51D44DB8151238C)},
    {"+RaJBCVJZVM", ResourceRegistration, Address(Func_F916890425496553)},
    {"Fwvh++m9IQI", GetGpuCoreClockFrequency, Address(sceGnmGetGpuCoreClockFrequency)},
    {"R3TYO7Tdv5o", WaitFreeSubmit, Address(Func_4774D83BB4DDBF9A)},
    {"ut57TBmRQN0", WaitFreeSubmit, Address(Func_BADE7B4C199140DD)},
    }};
    // clang-format on
    return table;
}

} // namespace

// Reads a plain variable without a lock. This works because RegisterLib stores the value before it
// publishes any function, so a caller that arrives through the symbol table finds it already set.
u32 CompiledSdkVersion() {
    return compiled_sdk_version;
}

// Safe order matters more than any single step here. Video out stops using both objects, then the
// command processor is swapped, then the presenter is rebuilt on it, and the symbols come last. In
// the inner scope, make_unique finishes before std::exchange runs, so a throwing constructor
// leaves the old object in `liverpool`; the old one is destroyed at the closing brace. On the
// first registration both pointers are empty, and the exchange and reset have nothing to destroy.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    LOG_INFO(Lib_GnmDriver, "Initializing presenter");
    // Video out's threads present on the presenter and flip through the
    // command processor: a driver from an earlier registration ends before
    // either is replaced. Video out's own registration, which follows,
    // starts a new one.
    Libraries::VideoOut::SetDriver(nullptr);
    {
        // The new object is in place before the old one goes.
        auto previous = std::exchange(liverpool, std::make_unique<AmdGpu::Liverpool>());
    }
    // The old presenter goes first: two swapchains cannot share the window.
    presenter.reset();
    // The window must have been set before registration, as the loaded pointer is dereferenced
    // here. The presenter gets a raw pointer while `liverpool` keeps ownership, so the command
    // processor has to exist first. Replacing `liverpool` alone would leave the presenter with the
    // address of the previous one, which is why both are renewed together. The explicit reset is
    // needed because plain assignment would construct the new presenter before destroying the old.
    presenter = std::make_unique<Vulkan::Presenter>(*g_window.load(), liverpool.get());
    // Signed because the kernel call writes through a signed pointer; the result is converted to
    // unsigned before it is stored.
    s32 version = 0;
    // A return of 0 means success. On any other result the version becomes 0 whatever the call may
    // have written, and the old default state applies. For example, 0x03500000 is not below
    // 0x02000000 but is below 0x04000000, so it selects the middle sequence. The store has to come
    // before the symbols are published, because CompiledSdkVersion reads it without
    // synchronisation.
    compiled_sdk_version =
        Kernel::sceKernelGetCompiledSdkVersion(&version) == 0 ? static_cast<u32>(version) : 0;
    // The setting is read once per registration, so switching it on later reserves nothing here.
    // The reservation belongs to the command processor just created and has to be made again for
    // each new one. Doing it now puts it ahead of the first submission a game can make through the
    // published functions.
    if (EmulatorSettingsImpl::IsCopyGpuBuffers()) {
        // The argument counts dwords: 524,288 of them are 2,097,152 bytes. Passing the byte figure
        // instead would ask for four times as much.
        liverpool->ReserveCmdBufferCopies(CmdBufferCopyDwords);
    }
    // Installed before the symbols, so that no frame end can close the gate while nothing is there
    // to reopen it. Without the handler, submits_suspended would stay 1 after a frame end with
    // work outstanding, and later submissions would wait on it. The handler receives only the
    // interrupt's identifier and finds the gate in namespace-scope variables, so it needs no
    // object of its own.
    Common::Singleton<Platform::IrqController>::Instance()->Register(Platform::InterruptId::GpuIdle,
                                                                     OnGpuIdle, nullptr);
    // Kept last: once a function is published, a game may call it, and by then the command
    // processor, presenter, SDK version and idle handler are in place. The first call builds the
    // table, and a later registration goes through the same one again with this call's resolver.
    for (const TableEntry& entry : FunctionTable()) {
        // The library comes from the entry and the module is fixed, so a function listed under two
        // libraries is added twice with one address.
        sym->AddSymbol(entry.nid, entry.library, Module, Core::Loader::SymbolType::Function,
                       entry.address);
    }
}

} // namespace Libraries::GnmDriver
