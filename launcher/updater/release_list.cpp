/*
 * Turns the JSON answer of the releases endpoint into ReleaseInfo records. The thread entry runs
 * the fetch, which hands the body to the parser. A transport or parse failure travels as text in
 * the same result type that otherwise carries the vector.
 */
#include "updater/release_list.h"

#include <nlohmann/json.hpp>

#include "updater/transfer.h"

namespace Launcher::updater {

using nlohmann::json;

namespace {

// A string member as sent; anything else is an empty text.
std::string Member(const json& element, const char* name) {
    // An array entry such as a bare number yields empty texts here, so the tag check in
    // parse_release_list drops it.
    if (!element.is_object()) {
        return {};
    }
    const auto member = element.find(name);
    // The type test comes first because get<std::string> throws on a null member, and this runs
    // outside the parser's try block.
    return member != element.end() && member->is_string() ? member->get<std::string>()
                                                          : std::string{};
}

} // namespace

ReleaseFetchResult parse_release_list(std::string_view body) {
    json value;
    try {
        value = json::parse(body);
    } catch (const json::exception& error) {
        // Not only parse_error: a number beyond a double is out_of_range.
        return "JSON parse hatası: " + std::string{error.what()};
    }
    std::vector<ReleaseInfo> releases;
    // Valid JSON of another shape, such as {"message": "..."}, ends as an empty list, not as an
    // error.
    if (!value.is_array()) {
        return releases;
    }
    for (const json& element : value) {
        ReleaseInfo release{.tag_name = Member(element, "tag_name"),
                            .name = Member(element, "name"),
                            .published_at = Member(element, "published_at"),
                            .body = Member(element, "body")};
        if (release.tag_name.empty()) {
            continue;
        }
        // Covers a title that is missing, null or empty alike.
        if (release.name.empty()) {
            release.name = "Sürüm Notu";
        }
        releases.push_back(std::move(release));
    }
    return releases;
}

ReleaseFetchResult fetch_release_list(const ServiceBases& bases) {
    const std::optional<std::string> body = http_get(release_list_url(bases));
    if (!body) {
        return std::string{"GitHub Releases bağlantısı kurulamadı."};
    }
    return parse_release_list(*body);
}

void release_fetch_thread(Platform::OneShotSender<ReleaseFetchResult> sender) {
    std::move(sender).Send(fetch_release_list());
}

} // namespace Launcher::updater
