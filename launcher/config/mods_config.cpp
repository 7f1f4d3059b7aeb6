/*
 * Serialises the disabled mod names as indented JSON and hands the text to an atomic file write.
 */
#include "config/mods_config.h"

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"

namespace Launcher::config {
namespace {
constexpr std::string_view ModsFileName = "mods_config.json";
constexpr int JsonIndentSpaces = 2;
} // namespace

std::error_code save_mods_config(const std::vector<std::string>& disabled_mods,
                      const std::filesystem::path& base_dir) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["disabled"] = disabled_mods;
    object["order"] = nlohmann::ordered_json::array();
    // With the default handler, dump throws on a string that is not valid UTF-8; `replace`
    // substitutes U+FFFD, so one odd folder name cannot stop the write.
    const std::string text =
        object.dump(JsonIndentSpaces, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return Platform::WriteFileAtomically(base_dir / ModsFileName, text);
}

} // namespace Launcher::config
