/* Every field of the interface's records, for the layout tests: the C and
 * the C++ compilers each list the offsets and sizes they lay the records
 * out with. */
#ifndef ZYRN_PORTABLE_RECORD_FIELDS_H
#define ZYRN_PORTABLE_RECORD_FIELDS_H

#include <stddef.h>

#include "video_core/renderer_vulkan/ffx_portable/ffx_vk_portable.h"

/* Lists the interface's records and their fields once, and gives the entry type and row macros
   that turn those lists into a layout table. Handing the record macro to the first list yields a
   row per record with its full size; handing the field macro to the second yields a row per field
   with offset and size. A C and a C++ source can expand the same lists, and the C table is
   declared here with C linkage so that C++ code can reach it. Rows match up by position only if
   both sides expand the lists in the same order. */
#define ZYRN_PORTABLE_RECORDS(X)                                                                   \
    X(FfxVkPortableDeviceDescription)                                                              \
    X(FfxVkPortableUpscaleCreateInfo)                                                              \
    X(FfxVkPortableResourceDescription)                                                            \
    X(FfxVkPortableUpscaleDispatchInfo)                                                            \
    X(FfxVkPortableDeviceCapabilities)                                                             \
    X(FfxVkPortableMemoryUsage)                                                                    \
    X(FfxVkPortableFrameGenerationCreateInfo)                                                      \
    X(FfxVkPortableFrameGenerationPrepareInfo)                                                     \
    X(FfxVkPortableFrameGenerationDispatchInfo)

/* Calls X with a record and one of its direct members. A member that is itself a record, such as
   present_color, counts as one field here, and its inside is covered by the rows of its own type.
   A misspelt or removed member stops the build when the field macro is applied, but a newly added
   one that is not listed here simply gets no row. Each line but the last needs its backslash, and
   a // comment inside the list would swallow the lines joined after it. A new capability field
   also belongs in the capabilities test's own list. */
#define ZYRN_PORTABLE_RECORD_FIELDS(X)                                                             \
    X(FfxVkPortableDeviceDescription, size)                                                        \
    X(FfxVkPortableDeviceDescription, instance)                                                    \
    X(FfxVkPortableDeviceDescription, physical_device)                                             \
    X(FfxVkPortableDeviceDescription, device)                                                      \
    X(FfxVkPortableDeviceDescription, get_device_proc_addr)                                        \
    X(FfxVkPortableDeviceDescription, allocation_callbacks)                                        \
    X(FfxVkPortableDeviceDescription, queue)                                                       \
    X(FfxVkPortableDeviceDescription, queue_family_index)                                          \
    X(FfxVkPortableDeviceDescription, backend_values)                                              \
    X(FfxVkPortableDeviceDescription, interface_version)                                           \
    X(FfxVkPortableUpscaleCreateInfo, size)                                                        \
    X(FfxVkPortableUpscaleCreateInfo, flags)                                                       \
    X(FfxVkPortableUpscaleCreateInfo, max_render_width)                                            \
    X(FfxVkPortableUpscaleCreateInfo, max_render_height)                                           \
    X(FfxVkPortableUpscaleCreateInfo, max_upscale_width)                                           \
    X(FfxVkPortableUpscaleCreateInfo, max_upscale_height)                                          \
    X(FfxVkPortableResourceDescription, size)                                                      \
    X(FfxVkPortableResourceDescription, image)                                                     \
    X(FfxVkPortableResourceDescription, format)                                                    \
    X(FfxVkPortableResourceDescription, width)                                                     \
    X(FfxVkPortableResourceDescription, height)                                                    \
    X(FfxVkPortableResourceDescription, mip_level_count)                                           \
    X(FfxVkPortableResourceDescription, array_layer_count)                                         \
    X(FfxVkPortableResourceDescription, usage)                                                     \
    X(FfxVkPortableResourceDescription, aspect_mask)                                               \
    X(FfxVkPortableResourceDescription, state_index)                                               \
    X(FfxVkPortableUpscaleDispatchInfo, size)                                                      \
    X(FfxVkPortableUpscaleDispatchInfo, command_buffer)                                            \
    X(FfxVkPortableUpscaleDispatchInfo, color)                                                     \
    X(FfxVkPortableUpscaleDispatchInfo, depth)                                                     \
    X(FfxVkPortableUpscaleDispatchInfo, motion_vectors)                                            \
    X(FfxVkPortableUpscaleDispatchInfo, exposure)                                                  \
    X(FfxVkPortableUpscaleDispatchInfo, reactive_mask)                                             \
    X(FfxVkPortableUpscaleDispatchInfo, transparency_composition_mask)                             \
    X(FfxVkPortableUpscaleDispatchInfo, output)                                                    \
    X(FfxVkPortableUpscaleDispatchInfo, jitter_offset_x)                                           \
    X(FfxVkPortableUpscaleDispatchInfo, jitter_offset_y)                                           \
    X(FfxVkPortableUpscaleDispatchInfo, motion_vector_scale_x)                                     \
    X(FfxVkPortableUpscaleDispatchInfo, motion_vector_scale_y)                                     \
    X(FfxVkPortableUpscaleDispatchInfo, render_width)                                              \
    X(FfxVkPortableUpscaleDispatchInfo, render_height)                                             \
    X(FfxVkPortableUpscaleDispatchInfo, upscale_width)                                             \
    X(FfxVkPortableUpscaleDispatchInfo, upscale_height)                                            \
    X(FfxVkPortableUpscaleDispatchInfo, frame_time_delta)                                          \
    X(FfxVkPortableUpscaleDispatchInfo, pre_exposure)                                              \
    X(FfxVkPortableUpscaleDispatchInfo, camera_near)                                               \
    X(FfxVkPortableUpscaleDispatchInfo, camera_far)                                                \
    X(FfxVkPortableUpscaleDispatchInfo, camera_vertical_fov)                                       \
    X(FfxVkPortableUpscaleDispatchInfo, view_space_to_meters)                                      \
    X(FfxVkPortableUpscaleDispatchInfo, sharpness)                                                 \
    X(FfxVkPortableUpscaleDispatchInfo, enable_sharpening)                                         \
    X(FfxVkPortableUpscaleDispatchInfo, reset_history)                                             \
    X(FfxVkPortableUpscaleDispatchInfo, reserved)                                                  \
    X(FfxVkPortableDeviceCapabilities, size)                                                       \
    X(FfxVkPortableDeviceCapabilities, api_version)                                                \
    X(FfxVkPortableDeviceCapabilities, driver_version)                                             \
    X(FfxVkPortableDeviceCapabilities, vendor_id)                                                  \
    X(FfxVkPortableDeviceCapabilities, device_id)                                                  \
    X(FfxVkPortableDeviceCapabilities, subgroup_size)                                              \
    X(FfxVkPortableDeviceCapabilities, min_subgroup_size)                                          \
    X(FfxVkPortableDeviceCapabilities, max_subgroup_size)                                          \
    X(FfxVkPortableDeviceCapabilities, compute_queue)                                              \
    X(FfxVkPortableDeviceCapabilities, subgroup_operations)                                        \
    X(FfxVkPortableDeviceCapabilities, subgroup_size_control)                                      \
    X(FfxVkPortableDeviceCapabilities, compute_full_subgroups)                                     \
    X(FfxVkPortableDeviceCapabilities, shader_float16)                                             \
    X(FfxVkPortableDeviceCapabilities, shader_int8)                                                \
    X(FfxVkPortableDeviceCapabilities, storage_buffer_8bit_access)                                 \
    X(FfxVkPortableDeviceCapabilities, uniform_and_storage_buffer_8bit_access)                     \
    X(FfxVkPortableDeviceCapabilities, integer_dot_product)                                        \
    X(FfxVkPortableDeviceCapabilities, accelerated_signed_8bit_dot_product)                        \
    X(FfxVkPortableDeviceCapabilities, timeline_semaphores)                                        \
    X(FfxVkPortableDeviceCapabilities, synchronization2)                                           \
    X(FfxVkPortableDeviceCapabilities, required_formats)                                           \
    X(FfxVkPortableDeviceCapabilities, upscaling_supported)                                        \
    X(FfxVkPortableDeviceCapabilities, frame_generation_supported)                                 \
    X(FfxVkPortableDeviceCapabilities, int8_path_supported)                                        \
    X(FfxVkPortableMemoryUsage, size)                                                              \
    X(FfxVkPortableMemoryUsage, total_bytes)                                                       \
    X(FfxVkPortableMemoryUsage, aliasable_bytes)                                                   \
    X(FfxVkPortableFrameGenerationCreateInfo, size)                                                \
    X(FfxVkPortableFrameGenerationCreateInfo, flags)                                               \
    X(FfxVkPortableFrameGenerationCreateInfo, max_render_width)                                    \
    X(FfxVkPortableFrameGenerationCreateInfo, max_render_height)                                   \
    X(FfxVkPortableFrameGenerationCreateInfo, display_width)                                       \
    X(FfxVkPortableFrameGenerationCreateInfo, display_height)                                      \
    X(FfxVkPortableFrameGenerationCreateInfo, back_buffer_format)                                  \
    X(FfxVkPortableFrameGenerationCreateInfo, output_format)                                       \
    X(FfxVkPortableFrameGenerationPrepareInfo, size)                                               \
    X(FfxVkPortableFrameGenerationPrepareInfo, command_buffer)                                     \
    X(FfxVkPortableFrameGenerationPrepareInfo, depth)                                              \
    X(FfxVkPortableFrameGenerationPrepareInfo, motion_vectors)                                     \
    X(FfxVkPortableFrameGenerationPrepareInfo, render_width)                                       \
    X(FfxVkPortableFrameGenerationPrepareInfo, render_height)                                      \
    X(FfxVkPortableFrameGenerationPrepareInfo, jitter_offset_x)                                    \
    X(FfxVkPortableFrameGenerationPrepareInfo, jitter_offset_y)                                    \
    X(FfxVkPortableFrameGenerationPrepareInfo, motion_vector_scale_x)                              \
    X(FfxVkPortableFrameGenerationPrepareInfo, motion_vector_scale_y)                              \
    X(FfxVkPortableFrameGenerationPrepareInfo, frame_time_delta)                                   \
    X(FfxVkPortableFrameGenerationPrepareInfo, camera_near)                                        \
    X(FfxVkPortableFrameGenerationPrepareInfo, camera_far)                                         \
    X(FfxVkPortableFrameGenerationPrepareInfo, camera_vertical_fov)                                \
    X(FfxVkPortableFrameGenerationPrepareInfo, view_space_to_meters)                               \
    X(FfxVkPortableFrameGenerationPrepareInfo, min_luminance)                                      \
    X(FfxVkPortableFrameGenerationPrepareInfo, max_luminance)                                      \
    X(FfxVkPortableFrameGenerationPrepareInfo, luminance_mode)                                     \
    X(FfxVkPortableFrameGenerationPrepareInfo, camera_position)                                    \
    X(FfxVkPortableFrameGenerationPrepareInfo, camera_up)                                          \
    X(FfxVkPortableFrameGenerationPrepareInfo, camera_right)                                       \
    X(FfxVkPortableFrameGenerationPrepareInfo, camera_forward)                                     \
    X(FfxVkPortableFrameGenerationPrepareInfo, reset)                                              \
    X(FfxVkPortableFrameGenerationPrepareInfo, frame_id)                                           \
    X(FfxVkPortableFrameGenerationDispatchInfo, size)                                              \
    X(FfxVkPortableFrameGenerationDispatchInfo, command_buffer)                                    \
    X(FfxVkPortableFrameGenerationDispatchInfo, present_color)                                     \
    X(FfxVkPortableFrameGenerationDispatchInfo, hudless_color)                                     \
    X(FfxVkPortableFrameGenerationDispatchInfo, distortion_field)                                  \
    X(FfxVkPortableFrameGenerationDispatchInfo, output)                                            \
    X(FfxVkPortableFrameGenerationDispatchInfo, display_width)                                     \
    X(FfxVkPortableFrameGenerationDispatchInfo, display_height)                                    \
    X(FfxVkPortableFrameGenerationDispatchInfo, rect_x)                                            \
    X(FfxVkPortableFrameGenerationDispatchInfo, rect_y)                                            \
    X(FfxVkPortableFrameGenerationDispatchInfo, rect_width)                                        \
    X(FfxVkPortableFrameGenerationDispatchInfo, rect_height)                                       \
    X(FfxVkPortableFrameGenerationDispatchInfo, frame_time_delta)                                  \
    X(FfxVkPortableFrameGenerationDispatchInfo, camera_near)                                       \
    X(FfxVkPortableFrameGenerationDispatchInfo, camera_far)                                        \
    X(FfxVkPortableFrameGenerationDispatchInfo, camera_vertical_fov)                               \
    X(FfxVkPortableFrameGenerationDispatchInfo, view_space_to_meters)                              \
    X(FfxVkPortableFrameGenerationDispatchInfo, min_luminance)                                     \
    X(FfxVkPortableFrameGenerationDispatchInfo, max_luminance)                                     \
    X(FfxVkPortableFrameGenerationDispatchInfo, luminance_mode)                                    \
    X(FfxVkPortableFrameGenerationDispatchInfo, reset)                                             \
    X(FfxVkPortableFrameGenerationDispatchInfo, frame_id)

/* One field (or, with an empty field name, one whole record) as laid out. */
typedef struct ZyrnPortableLayoutEntry {
    /* The record's type name, taken from the list by the preprocessor. It points at a string
       literal, so nothing has to free it. The C and C++ tables hold separate pointers that may
       differ for the same name, so compare the characters and not the addresses. */
    const char* record;
    /* The member's name, or an empty string, not a null pointer, on a whole-record row, so it can
       be compared or printed without a check. The offset cannot tell the two kinds of row apart,
       because a record's first member also lies at offset 0. */
    const char* field;
    /* Bytes from the start of the record, and 0 on a whole-record row. A difference between the
       compilers here means different padding, alignment or member order ahead of this field, and
       the first row that differs is the place to look. */
    size_t offset;
    /* Bytes taken by the field, or by the whole record. It catches what offsets miss: if a 4-byte
       field followed by 4 bytes of padding grew to 8 bytes, the next field would keep its offset
       and only this value would change. */
    size_t size;
} ZyrnPortableLayoutEntry;

#ifdef __cplusplus
extern "C" {
#endif
/* The layout as the C compiler sees it. */
extern const ZyrnPortableLayoutEntry zyrn_portable_c_layout[];
/* The array above is declared without a bound, so sizeof cannot be applied to it where only this
   header is seen, and a loop over the table needs this count. Both names are inside extern "C" for
   C++ readers, because a variable defined in C has to be declared with C linkage to be referred to
   portably. Growing the lists changes the number of rows, so the count must follow the array and
   not be written as a fixed number. */
extern const size_t zyrn_portable_c_layout_count;
#ifdef __cplusplus
}
#endif

/* Makes the row for a whole record: X(FfxVkPortableMemoryUsage) becomes
   {"FfxVkPortableMemoryUsage", "", 0, sizeof(FfxVkPortableMemoryUsage)}, with its comma. The comma
   belongs to the macro because the lists put no separator between their items, and both languages
   accept one after the last row of an initialiser. The size includes padding at the end of the
   record, which the field rows alone would not show. The initialiser is positional, so it has to
   follow the member order of the entry type. */
#define ZYRN_PORTABLE_RECORD_ENTRY(record) {#record, "", 0, sizeof(record)},
/* Makes the row for one field: X(FfxVkPortableMemoryUsage, total_bytes) gives the two names as
   text, then the member's offset and size. The operand of sizeof is not evaluated, so the null
   pointer is never followed; it only names the member's type without needing an object. This form
   compiles in both languages, whereas sizeof(record::field) is C++ only. offsetof comes from
   stddef.h and expects a standard-layout type in C++, which a plain C struct is. */
#define ZYRN_PORTABLE_FIELD_ENTRY(record, field)                                                   \
    {#record, #field, offsetof(record, field), sizeof(((record*)0)->field)},

#endif /* ZYRN_PORTABLE_RECORD_FIELDS_H */
