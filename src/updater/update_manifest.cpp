/*
 * Reads a JSON update manifest and turns it into an UpdateOffer only when its version is newer
 * than the running one. Text fields are read with text_field, which treats absent and null alike
 * and fails on any other non-string value. The version comparison comes before the optional fields
 * and the platform entry are read. A manifest that is not newer therefore yields an empty offer
 * even when those parts are missing or malformed. For a newer version, the entry for the requested
 * target must give an https url and a signature.
 */
#include "updater/update_manifest.h"

#include "base/json.h"
#include "updater/https_fetch.h"
#include "updater/semver.h"

namespace tavrin {

namespace {

// where is appended to the key in messages, so " for linux-x86_64" gives "the update manifest has
// no url for linux-x86_64". An absent optional field yields an empty string rather than an error.
Result<std::string> text_field(const Json& object, const char* key, std::string_view where, bool required) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (required) return fail("the update manifest has no " + std::string(key) + std::string(where));
        return std::string();
    }
    if (!it->is_string()) return fail("the update manifest's " + std::string(key) + std::string(where) + " is not a text");
    return it->get<std::string>();
}

}  // namespace

// The key is fixed at compile time; building for any architecture not listed stops with the
// #error.
std::string_view update_target() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#else
#error "unknown architecture for the update target"
#endif
}

Result<std::optional<UpdateOffer>> parse_update_manifest(std::string_view text, std::string_view target,
                                                         std::string_view current_version) {
    // read within the reader's limits: the server is not ours to trust
    auto parsed = parse_json(text);
    if (!parsed) return fail("the update manifest is not valid JSON");
    Json manifest = std::move(*parsed);
    if (!manifest.is_object()) return fail("the update manifest is not a JSON object");
    auto version_text = TRY(text_field(manifest, "version", "", true));
    auto version = parse_semver(version_text);
    if (!version) return fail("the update manifest's version is invalid: " + version.error());
    // The running version is parsed only after the manifest's, so an invalid manifest version is
    // reported even when current_version is also invalid.
    auto current = parse_semver(current_version);
    if (!current) return fail("the running version is invalid: " + current.error());
    // An equal or older version is not an error: the result holds an empty optional, and
    // check_for_update treats that as a valid answer.
    if (compare_semver(*version, *current) <= 0) return std::optional<UpdateOffer>();

    UpdateOffer offer{.version = version_text, .current_version = std::string(current_version)};
    auto date = TRY(text_field(manifest, "pub_date", "", false));
    auto notes = TRY(text_field(manifest, "notes", "", false));
    offer.date = std::move(date);
    offer.body = std::move(notes);

    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object()) return fail("the update manifest has no platforms");
    // The target must match a key of platforms exactly; there is no fallback to another platform.
    auto entry = platforms->find(std::string(target));
    if (entry == platforms->end()) return fail("the update manifest has no entry for platform " + std::string(target));
    if (!entry->is_object()) return fail("the update manifest's entry for " + std::string(target) + " is not an object");
    std::string where = " for " + std::string(target);
    auto url = TRY(text_field(*entry, "url", where, true));
    // Refused here, so a non-https package address never reaches an UpdateOffer, even if its
    // signature would verify.
    if (!is_https_url(url)) return fail("the update package address is not https: " + url);
    auto signature = TRY(text_field(*entry, "signature", where, true));
    offer.url = std::move(url);
    offer.signature = std::move(signature);
    return std::optional<UpdateOffer>(std::move(offer));
}

}  // namespace tavrin
