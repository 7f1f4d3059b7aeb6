"""The portable interface's records as ctypes lays them out from their field
lists, against the layout a test prints from the C++ records.

Usage: portable_records_model.py LAYOUT
LAYOUT holds one line per record ("record - 0 size") and per field
("record field offset size"). Exits 1, naming each difference, when the
lines and the model disagree."""
import ctypes as c
import sys

HANDLE = c.c_void_p  # dispatchable and non-dispatchable handles, pointers
U32 = c.c_uint32
I32 = c.c_int32
U64 = c.c_uint64
F32 = c.c_float


def record(name, fields):
    return type(name, (c.Structure,), {"_fields_": fields})


ResourceDescription = record("FfxVkPortableResourceDescription", [
    ("size", U32), ("image", HANDLE), ("format", U32), ("width", U32), ("height", U32),
    ("mip_level_count", U32), ("array_layer_count", U32), ("usage", U32),
    ("aspect_mask", U32), ("state_index", U32),
])

CAMERA = [("camera_near", F32), ("camera_far", F32), ("camera_vertical_fov", F32),
          ("view_space_to_meters", F32)]

RECORDS = [
    (record("FfxVkPortableDeviceDescription", [
        ("size", U32), ("instance", HANDLE), ("physical_device", HANDLE), ("device", HANDLE),
        ("get_device_proc_addr", HANDLE), ("allocation_callbacks", HANDLE), ("queue", HANDLE),
        ("queue_family_index", U32), ("backend_values", U32 * 9), ("interface_version", U32),
    ]), 104),
    (record("FfxVkPortableUpscaleCreateInfo", [
        ("size", U32), ("flags", U32), ("max_render_width", U32), ("max_render_height", U32),
        ("max_upscale_width", U32), ("max_upscale_height", U32),
    ]), 24),
    (ResourceDescription, 48),
    (record("FfxVkPortableUpscaleDispatchInfo", [
        ("size", U32), ("command_buffer", HANDLE),
        ("color", ResourceDescription), ("depth", ResourceDescription),
        ("motion_vectors", ResourceDescription), ("exposure", ResourceDescription),
        ("reactive_mask", ResourceDescription),
        ("transparency_composition_mask", ResourceDescription),
        ("output", ResourceDescription),
        ("jitter_offset_x", F32), ("jitter_offset_y", F32),
        ("motion_vector_scale_x", F32), ("motion_vector_scale_y", F32),
        ("render_width", U32), ("render_height", U32),
        ("upscale_width", U32), ("upscale_height", U32),
        ("frame_time_delta", F32), ("pre_exposure", F32),
    ] + CAMERA + [
        ("sharpness", F32), ("enable_sharpening", U32), ("reset_history", U32),
        ("reserved", c.c_uint8 * 12),
    ]), 432),
    (record("FfxVkPortableDeviceCapabilities", [
        (name, U32) for name in [
            "size", "api_version", "driver_version", "vendor_id", "device_id", "subgroup_size",
            "min_subgroup_size", "max_subgroup_size", "compute_queue", "subgroup_operations",
            "subgroup_size_control", "compute_full_subgroups", "shader_float16", "shader_int8",
            "storage_buffer_8bit_access", "uniform_and_storage_buffer_8bit_access",
            "integer_dot_product", "accelerated_signed_8bit_dot_product",
            "timeline_semaphores", "synchronization2", "required_formats",
            "upscaling_supported", "frame_generation_supported", "int8_path_supported",
        ]
    ]), 96),
    (record("FfxVkPortableMemoryUsage", [
        ("size", U32), ("total_bytes", U64), ("aliasable_bytes", U64),
    ]), 24),
    (record("FfxVkPortableFrameGenerationCreateInfo", [
        ("size", U32), ("flags", U32), ("max_render_width", U32), ("max_render_height", U32),
        ("display_width", U32), ("display_height", U32), ("back_buffer_format", U32),
        ("output_format", U32),
    ]), 32),
    (record("FfxVkPortableFrameGenerationPrepareInfo", [
        ("size", U32), ("command_buffer", HANDLE),
        ("depth", ResourceDescription), ("motion_vectors", ResourceDescription),
        ("render_width", U32), ("render_height", U32),
        ("jitter_offset_x", F32), ("jitter_offset_y", F32),
        ("motion_vector_scale_x", F32), ("motion_vector_scale_y", F32),
        ("frame_time_delta", F32),
    ] + CAMERA + [
        ("min_luminance", F32), ("max_luminance", F32), ("luminance_mode", U32),
        ("camera_position", F32 * 3), ("camera_up", F32 * 3), ("camera_right", F32 * 3),
        ("camera_forward", F32 * 3), ("reset", U32), ("frame_id", U64),
    ]), 232),
    (record("FfxVkPortableFrameGenerationDispatchInfo", [
        ("size", U32), ("command_buffer", HANDLE),
        ("present_color", ResourceDescription), ("hudless_color", ResourceDescription),
        ("distortion_field", ResourceDescription), ("output", ResourceDescription),
        ("display_width", U32), ("display_height", U32),
        ("rect_x", I32), ("rect_y", I32), ("rect_width", U32), ("rect_height", U32),
        ("frame_time_delta", F32),
    ] + CAMERA + [
        ("min_luminance", F32), ("max_luminance", F32), ("luminance_mode", U32),
        ("reset", U32), ("frame_id", U64),
    ]), 280),
]


def model_lines():
    lines = set()
    for struct, required in RECORDS:
        name = struct.__name__
        if c.sizeof(struct) != required:
            sys.exit(f"model: {name} is {c.sizeof(struct)} bytes, the interface needs {required}")
        lines.add(f"{name} - 0 {c.sizeof(struct)}")
        for field, kind in struct._fields_:
            lines.add(f"{name} {field} {getattr(struct, field).offset} {c.sizeof(kind)}")
    return lines


def main():
    with open(sys.argv[1]) as layout:
        printed = {line.strip() for line in layout if line.strip()}
    expected = model_lines()
    for line in sorted(expected - printed):
        print(f"missing or different in the records: {line}")
    for line in sorted(printed - expected):
        print(f"not in the model: {line}")
    sys.exit(1 if printed != expected else 0)


if __name__ == "__main__":
    main()
