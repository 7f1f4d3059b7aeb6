"""The device capabilities the portable interface must report, worked out
from vulkaninfo's JSON profile of the same device.

Usage: portable_capabilities_model.py PROFILE [API_VERSION]
Prints one "field value" line per field of the capability record. With
API_VERSION the device is taken to report that version instead (as a layer
can make it), and everything a device below Vulkan 1.2 cannot be asked
stays 0."""
import json
import sys

SAMPLED = "SAMPLED_IMAGE"
STORAGE = "STORAGE_IMAGE"
ATTACHMENT = "COLOR_ATTACHMENT"
ATOMIC = "STORAGE_IMAGE_ATOMIC"
TRANSFERS = ["TRANSFER_SRC", "TRANSFER_DST"]

FORMATS = {
    "R8_UNORM": [SAMPLED, STORAGE, ATTACHMENT] + TRANSFERS,
    "R8G8_UNORM": [SAMPLED, STORAGE] + TRANSFERS,
    "R8G8B8A8_UNORM": [SAMPLED, STORAGE] + TRANSFERS,
    "R16_SNORM": [SAMPLED, "TRANSFER_DST"],
    "R16_SFLOAT": [SAMPLED, STORAGE, ATTACHMENT] + TRANSFERS,
    "R16G16_SFLOAT": [SAMPLED, STORAGE, ATTACHMENT] + TRANSFERS,
    "R16G16B16A16_SFLOAT": [SAMPLED, STORAGE, ATTACHMENT] + TRANSFERS,
    "R16G16_SINT": [SAMPLED, STORAGE] + TRANSFERS,
    "R32_SFLOAT": [SAMPLED, STORAGE, ATTACHMENT] + TRANSFERS,
    "R32G32_SFLOAT": [SAMPLED, "TRANSFER_DST"],
    "R32G32B32A32_SFLOAT": [SAMPLED, STORAGE] + TRANSFERS,
    "R32_UINT": [SAMPLED, STORAGE, ATOMIC] + TRANSFERS,
}

SUBGROUP_OPERATIONS = ["BASIC", "VOTE", "ARITHMETIC", "BALLOT", "SHUFFLE", "QUAD"]

VULKAN_1_2 = (1 << 22) | (2 << 12)


def main():
    with open(sys.argv[1]) as profile:
        device = json.load(profile)["capabilities"]["device"]
    properties = device["properties"]
    features = device["features"]
    core = properties["VkPhysicalDeviceProperties"]
    api_version = int(sys.argv[2]) if len(sys.argv) > 2 else core["apiVersion"]

    fields = {name: 0 for name in [
        "subgroup_size", "min_subgroup_size", "max_subgroup_size", "subgroup_operations",
        "subgroup_size_control", "compute_full_subgroups", "shader_float16", "shader_int8",
        "storage_buffer_8bit_access", "uniform_and_storage_buffer_8bit_access",
        "integer_dot_product", "accelerated_signed_8bit_dot_product", "timeline_semaphores",
        "synchronization2", "upscaling_supported", "frame_generation_supported",
        "int8_path_supported"]}
    fields["size"] = 96
    fields["api_version"] = api_version
    fields["driver_version"] = core["driverVersion"]
    fields["vendor_id"] = core["vendorID"]
    fields["device_id"] = core["deviceID"]
    fields["compute_queue"] = int(any(
        family["VkQueueFamilyProperties"]["queueCount"] > 0 and
        "VK_QUEUE_COMPUTE_BIT" in family["VkQueueFamilyProperties"]["queueFlags"]
        for family in device["queueFamiliesProperties"]))
    formats = device["formats"]
    fields["required_formats"] = int(all(
        f"VK_FORMAT_{name}" in formats and all(
            f"VK_FORMAT_FEATURE_{feature}_BIT" in
            formats[f"VK_FORMAT_{name}"]["VkFormatProperties"]["optimalTilingFeatures"]
            for feature in needed)
        for name, needed in FORMATS.items()))

    if api_version >= VULKAN_1_2:
        subgroup = properties["VkPhysicalDeviceSubgroupProperties"]
        size_control = properties["VkPhysicalDeviceSubgroupSizeControlProperties"]
        vulkan12 = features["VkPhysicalDeviceVulkan12Features"]
        fields["subgroup_size"] = subgroup["subgroupSize"]
        fields["min_subgroup_size"] = size_control["minSubgroupSize"]
        fields["max_subgroup_size"] = size_control["maxSubgroupSize"]
        fields["subgroup_operations"] = int(
            "VK_SHADER_STAGE_COMPUTE_BIT" in subgroup["supportedStages"] and
            all(f"VK_SUBGROUP_FEATURE_{op}_BIT" in subgroup["supportedOperations"]
                for op in SUBGROUP_OPERATIONS))
        control = features["VkPhysicalDeviceSubgroupSizeControlFeatures"]
        fields["subgroup_size_control"] = int(control["subgroupSizeControl"])
        fields["compute_full_subgroups"] = int(control["computeFullSubgroups"])
        fields["shader_float16"] = int(vulkan12["shaderFloat16"])
        fields["shader_int8"] = int(vulkan12["shaderInt8"])
        fields["storage_buffer_8bit_access"] = int(vulkan12["storageBuffer8BitAccess"])
        fields["uniform_and_storage_buffer_8bit_access"] = int(
            vulkan12["uniformAndStorageBuffer8BitAccess"])
        fields["integer_dot_product"] = int(
            features["VkPhysicalDeviceShaderIntegerDotProductFeatures"]["shaderIntegerDotProduct"])
        fields["accelerated_signed_8bit_dot_product"] = int(
            properties["VkPhysicalDeviceShaderIntegerDotProductProperties"]
            ["integerDotProduct8BitSignedAccelerated"])
        fields["timeline_semaphores"] = int(vulkan12["timelineSemaphore"])
        fields["synchronization2"] = int(
            features["VkPhysicalDeviceSynchronization2Features"]["synchronization2"])
        if fields["compute_queue"]:
            fields["upscaling_supported"] = int(
                fields["subgroup_operations"] and fields["required_formats"] and
                features["VkPhysicalDeviceFeatures"]["shaderStorageImageWriteWithoutFormat"])
            fields["frame_generation_supported"] = int(
                fields["upscaling_supported"] and fields["timeline_semaphores"])
            fields["int8_path_supported"] = int(all(fields[name] for name in [
                "storage_buffer_8bit_access", "shader_int8",
                "uniform_and_storage_buffer_8bit_access", "integer_dot_product",
                "accelerated_signed_8bit_dot_product", "subgroup_operations"]))

    for name, value in fields.items():
        print(name, value)


if __name__ == "__main__":
    main()
