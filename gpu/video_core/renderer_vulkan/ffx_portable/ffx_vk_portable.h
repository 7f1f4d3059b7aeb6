/* The library's exported C interface over its upscaling and frame-generation
 * layer: fixed records that carry their own size, validation that reports
 * every fault of a record as a mask of issues, opaque tagged contexts that
 * own the images their effects share between passes, and one small set of
 * result codes. Every record is read through its pointer during the call
 * only; a context keeps copies of the records it was created with.
 *
 * A context may be used from several threads, one call at a time; its
 * creation and destruction must not overlap any other call on it. */
#ifndef ZYRN_FFX_VK_PORTABLE_H
#define ZYRN_FFX_VK_PORTABLE_H

#include <stdint.h>

#include <vulkan/vulkan_core.h>

#ifdef __cplusplus
#define FFX_VK_PORTABLE_API extern "C" __attribute__((visibility("default")))
#define FFX_VK_PORTABLE_NOEXCEPT noexcept
#else
#define FFX_VK_PORTABLE_API __attribute__((visibility("default")))
#define FFX_VK_PORTABLE_NOEXCEPT
#endif

/* Result codes of every function that returns a status. */
typedef int32_t FfxVkPortableResult;
enum {
    FFX_VK_PORTABLE_SUCCESS = 0,
    FFX_VK_PORTABLE_ERROR_NULL = -1,          /* a required pointer or handle is null */
    FFX_VK_PORTABLE_ERROR_RECORD_SIZE = -2,   /* a record's size field is too small */
    FFX_VK_PORTABLE_ERROR_VULKAN = -3,        /* a Vulkan call failed otherwise */
    FFX_VK_PORTABLE_ERROR_INVALID = -4,       /* invalid arguments, handle or state */
    FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY = -5, /* host or device memory */
    FFX_VK_PORTABLE_ERROR_UNSUPPORTED = -6,   /* the device lacks what is needed */
    FFX_VK_PORTABLE_ERROR_BACKEND = -7,       /* any other failure of the layer */
};

/* Validation issues, one bit each; the validation functions return their OR. */
enum {
    FFX_VK_PORTABLE_ISSUE_NONE = 0,
    FFX_VK_PORTABLE_ISSUE_RECORD_SIZE = 1,
    FFX_VK_PORTABLE_ISSUE_NULL_HANDLE = 2,
    FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT = 4,
    FFX_VK_PORTABLE_ISSUE_RENDER_SIZE = 8,
    FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE = 16,
    FFX_VK_PORTABLE_ISSUE_RESOURCE_TOO_SMALL = 32,
    FFX_VK_PORTABLE_ISSUE_RESOURCE_FORMAT = 64,
    FFX_VK_PORTABLE_ISSUE_RESOURCE_USAGE = 128,
    FFX_VK_PORTABLE_ISSUE_NON_FINITE = 256,
    FFX_VK_PORTABLE_ISSUE_FRAME_TIME = 512,
    FFX_VK_PORTABLE_ISSUE_PRE_EXPOSURE = 1024,
    FFX_VK_PORTABLE_ISSUE_SHARPNESS = 2048,
    FFX_VK_PORTABLE_ISSUE_CAMERA = 4096,
    FFX_VK_PORTABLE_ISSUE_INTERPOLATION_RECT = 8192,
    FFX_VK_PORTABLE_ISSUE_LUMINANCE_RANGE = 16384,
};

/* Creation flags of both context kinds. */
enum {
    /* Near need not lie below far. */
    FFX_VK_PORTABLE_CREATE_ANY_DEPTH_ORDER = 1u << 4,
    /* The layer's messages go to standard error. */
    FFX_VK_PORTABLE_CREATE_MESSAGES = 1u << 7,
    FFX_VK_PORTABLE_CREATE_FLAGS_MAX = 255,
};

/* The caller's device. `backend_values` are handed to the layer unchanged:
 * the first is 1 when the shared images may use any memory type (otherwise
 * protected types are skipped), the second 1 when the device has 16-bit float
 * shaders enabled, the third 1 when it has subgroup size control enabled. */
typedef struct FfxVkPortableDeviceDescription {
    uint32_t size;
    VkInstance instance;
    VkPhysicalDevice physical_device;
    VkDevice device;
    PFN_vkGetDeviceProcAddr get_device_proc_addr;
    const VkAllocationCallbacks* allocation_callbacks; /* may be null */
    VkQueue queue;
    uint32_t queue_family_index;
    uint32_t backend_values[9];
    uint32_t interface_version; /* must be 1 */
} FfxVkPortableDeviceDescription;

typedef struct FfxVkPortableUpscaleCreateInfo {
    uint32_t size;
    uint32_t flags; /* bits 0 to 6 go to the upscaler; see the creation flags */
    uint32_t max_render_width;
    uint32_t max_render_height;
    uint32_t max_upscale_width;
    uint32_t max_upscale_height;
} FfxVkPortableUpscaleCreateInfo;

/* One image handed to a call. An optional resource with a null image is absent. */
typedef struct FfxVkPortableResourceDescription {
    uint32_t size;
    VkImage image;
    uint32_t format; /* VkFormat */
    uint32_t width;
    uint32_t height;
    uint32_t mip_level_count;
    uint32_t array_layer_count;
    uint32_t usage;       /* VkImageUsageFlags of the image */
    uint32_t aspect_mask; /* must not be 0 */
    uint32_t state_index; /* how it was used last, 0 to 8 */
} FfxVkPortableResourceDescription;

typedef struct FfxVkPortableUpscaleDispatchInfo {
    uint32_t size;
    VkCommandBuffer command_buffer;
    FfxVkPortableResourceDescription color;
    FfxVkPortableResourceDescription depth;
    FfxVkPortableResourceDescription motion_vectors;
    FfxVkPortableResourceDescription exposure;      /* optional */
    FfxVkPortableResourceDescription reactive_mask; /* optional */
    FfxVkPortableResourceDescription transparency_composition_mask; /* optional */
    FfxVkPortableResourceDescription output;
    float jitter_offset_x;
    float jitter_offset_y;
    float motion_vector_scale_x;
    float motion_vector_scale_y;
    uint32_t render_width;
    uint32_t render_height;
    uint32_t upscale_width;
    uint32_t upscale_height;
    float frame_time_delta;
    float pre_exposure;
    float camera_near;
    float camera_far;
    float camera_vertical_fov; /* radians */
    float view_space_to_meters;
    float sharpness;
    uint32_t enable_sharpening;
    uint32_t reset_history;
    uint8_t reserved[12];
} FfxVkPortableUpscaleDispatchInfo;

/* Every flag field is 0 or 1. */
typedef struct FfxVkPortableDeviceCapabilities {
    uint32_t size;
    uint32_t api_version;
    uint32_t driver_version;
    uint32_t vendor_id;
    uint32_t device_id;
    uint32_t subgroup_size;
    uint32_t min_subgroup_size;
    uint32_t max_subgroup_size;
    uint32_t compute_queue;
    uint32_t subgroup_operations; /* compute: basic, vote, arithmetic, ballot, shuffle, quad */
    uint32_t subgroup_size_control;
    uint32_t compute_full_subgroups;
    uint32_t shader_float16;
    uint32_t shader_int8;
    uint32_t storage_buffer_8bit_access;
    uint32_t uniform_and_storage_buffer_8bit_access;
    uint32_t integer_dot_product;
    uint32_t accelerated_signed_8bit_dot_product;
    uint32_t timeline_semaphores;
    uint32_t synchronization2;
    uint32_t required_formats;
    uint32_t upscaling_supported;
    uint32_t frame_generation_supported;
    uint32_t int8_path_supported;
} FfxVkPortableDeviceCapabilities;

typedef struct FfxVkPortableMemoryUsage {
    uint32_t size;
    uint64_t total_bytes;
    uint64_t aliasable_bytes;
} FfxVkPortableMemoryUsage;

typedef struct FfxVkPortableFrameGenerationCreateInfo {
    uint32_t size;
    uint32_t flags;
    uint32_t max_render_width;
    uint32_t max_render_height;
    uint32_t display_width;
    uint32_t display_height;
    uint32_t back_buffer_format; /* VkFormat */
    uint32_t output_format;      /* VkFormat */
} FfxVkPortableFrameGenerationCreateInfo;

typedef struct FfxVkPortableFrameGenerationPrepareInfo {
    uint32_t size;
    VkCommandBuffer command_buffer;
    FfxVkPortableResourceDescription depth;
    FfxVkPortableResourceDescription motion_vectors;
    uint32_t render_width;
    uint32_t render_height;
    float jitter_offset_x;
    float jitter_offset_y;
    float motion_vector_scale_x;
    float motion_vector_scale_y;
    float frame_time_delta;
    float camera_near;
    float camera_far;
    float camera_vertical_fov;
    float view_space_to_meters;
    float min_luminance;
    float max_luminance;
    uint32_t luminance_mode; /* 0 to 2 */
    float camera_position[3];
    float camera_up[3];
    float camera_right[3];
    float camera_forward[3];
    uint32_t reset;
    uint64_t frame_id;
} FfxVkPortableFrameGenerationPrepareInfo;

typedef struct FfxVkPortableFrameGenerationDispatchInfo {
    uint32_t size;
    VkCommandBuffer command_buffer;
    FfxVkPortableResourceDescription present_color;
    FfxVkPortableResourceDescription hudless_color;    /* optional: the frame without UI */
    FfxVkPortableResourceDescription distortion_field; /* optional */
    FfxVkPortableResourceDescription output;
    uint32_t display_width;
    uint32_t display_height;
    int32_t rect_x;
    int32_t rect_y;
    uint32_t rect_width;
    uint32_t rect_height;
    float frame_time_delta;
    float camera_near;
    float camera_far;
    float camera_vertical_fov;
    float view_space_to_meters;
    float min_luminance;
    float max_luminance;
    uint32_t luminance_mode;
    uint32_t reset;
    uint64_t frame_id;
} FfxVkPortableFrameGenerationDispatchInfo;

typedef struct FfxVkPortableUpscaleContext_T* FfxVkPortableUpscaleContext;
typedef struct FfxVkPortableFrameGenerationContext_T* FfxVkPortableFrameGenerationContext;

/* Fills `capabilities` (its size field set by the caller) for the device. */
FFX_VK_PORTABLE_API FfxVkPortableResult ffxVkPortableQueryDeviceCapabilities(
    VkPhysicalDevice physical_device,
    FfxVkPortableDeviceCapabilities* capabilities) FFX_VK_PORTABLE_NOEXCEPT;

FFX_VK_PORTABLE_API uint64_t ffxVkPortableValidateUpscaleCreateInfo(
    const FfxVkPortableUpscaleCreateInfo* create_info) FFX_VK_PORTABLE_NOEXCEPT;
FFX_VK_PORTABLE_API uint64_t ffxVkPortableValidateUpscaleDispatchInfo(
    const FfxVkPortableUpscaleCreateInfo* create_info,
    const FfxVkPortableUpscaleDispatchInfo* dispatch_info) FFX_VK_PORTABLE_NOEXCEPT;
FFX_VK_PORTABLE_API uint64_t ffxVkPortableValidateFrameGenerationCreateInfo(
    const FfxVkPortableFrameGenerationCreateInfo* create_info) FFX_VK_PORTABLE_NOEXCEPT;
FFX_VK_PORTABLE_API uint64_t ffxVkPortableValidateFrameGenerationPrepareInfo(
    const FfxVkPortableFrameGenerationCreateInfo* create_info,
    const FfxVkPortableFrameGenerationPrepareInfo* prepare_info) FFX_VK_PORTABLE_NOEXCEPT;
FFX_VK_PORTABLE_API uint64_t ffxVkPortableValidateFrameGenerationDispatchInfo(
    const FfxVkPortableFrameGenerationCreateInfo* create_info,
    const FfxVkPortableFrameGenerationDispatchInfo* dispatch_info) FFX_VK_PORTABLE_NOEXCEPT;

/* The text of one issue bit; "unknown" for anything else. */
FFX_VK_PORTABLE_API const char* ffxVkPortableValidationIssueName(uint64_t issue)
    FFX_VK_PORTABLE_NOEXCEPT;

/* Sets `*context` to the new context, or to null on failure. */
FFX_VK_PORTABLE_API FfxVkPortableResult ffxVkPortableUpscaleContextCreate(
    const FfxVkPortableDeviceDescription* device, const FfxVkPortableUpscaleCreateInfo* create_info,
    FfxVkPortableUpscaleContext* context) FFX_VK_PORTABLE_NOEXCEPT;
FFX_VK_PORTABLE_API FfxVkPortableResult ffxVkPortableUpscaleContextGetMemoryUsage(
    FfxVkPortableUpscaleContext context, FfxVkPortableMemoryUsage* usage) FFX_VK_PORTABLE_NOEXCEPT;
/* Records one upscaled frame into the dispatch's command buffer. */
FFX_VK_PORTABLE_API FfxVkPortableResult ffxVkPortableUpscaleContextRecordDispatch(
    FfxVkPortableUpscaleContext context,
    const FfxVkPortableUpscaleDispatchInfo* dispatch_info) FFX_VK_PORTABLE_NOEXCEPT;
/* The GPU must be done with the context's dispatches. */
FFX_VK_PORTABLE_API FfxVkPortableResult
ffxVkPortableUpscaleContextDestroy(FfxVkPortableUpscaleContext context) FFX_VK_PORTABLE_NOEXCEPT;

FFX_VK_PORTABLE_API FfxVkPortableResult ffxVkPortableFrameGenerationContextCreate(
    const FfxVkPortableDeviceDescription* device,
    const FfxVkPortableFrameGenerationCreateInfo* create_info,
    FfxVkPortableFrameGenerationContext* context) FFX_VK_PORTABLE_NOEXCEPT;
/* Records the work of one frame ahead of its interpolation; `source` is the
 * frame that the dispatch of the same frame id will interpolate from. */
FFX_VK_PORTABLE_API FfxVkPortableResult ffxVkPortableFrameGenerationContextPrepare(
    FfxVkPortableFrameGenerationContext context,
    const FfxVkPortableFrameGenerationPrepareInfo* prepare_info,
    const FfxVkPortableResourceDescription* source) FFX_VK_PORTABLE_NOEXCEPT;
/* Records the interpolated frame; once per prepared frame id. */
FFX_VK_PORTABLE_API FfxVkPortableResult ffxVkPortableFrameGenerationContextRecordDispatch(
    FfxVkPortableFrameGenerationContext context,
    const FfxVkPortableFrameGenerationDispatchInfo* dispatch_info) FFX_VK_PORTABLE_NOEXCEPT;
FFX_VK_PORTABLE_API FfxVkPortableResult ffxVkPortableFrameGenerationContextDestroy(
    FfxVkPortableFrameGenerationContext context) FFX_VK_PORTABLE_NOEXCEPT;

#ifdef __cplusplus
static_assert(sizeof(FfxVkPortableDeviceDescription) == 104);
static_assert(sizeof(FfxVkPortableUpscaleCreateInfo) == 24);
static_assert(sizeof(FfxVkPortableResourceDescription) == 48);
static_assert(sizeof(FfxVkPortableUpscaleDispatchInfo) == 432);
static_assert(sizeof(FfxVkPortableDeviceCapabilities) == 96);
static_assert(sizeof(FfxVkPortableMemoryUsage) == 24);
static_assert(sizeof(FfxVkPortableFrameGenerationCreateInfo) == 32);
static_assert(sizeof(FfxVkPortableFrameGenerationPrepareInfo) == 232);
static_assert(sizeof(FfxVkPortableFrameGenerationDispatchInfo) == 280);
#endif

#endif /* ZYRN_FFX_VK_PORTABLE_H */
