/*
 * Checks update endpoints for a newer version and downloads, verifies and installs a signed
 * package. check_for_update tries the endpoints in order and joins each failure into one message.
 * download_and_install first parses the configured key and the offer's signature, and checks the
 * trusted comment's version and file name before fetching anything. It then streams the package
 * into an ExecutableReplacement, feeding the hasher for the prehashed form. After the download the
 * signature is checked, over the hash or over the mapped temporary file, and install is reached
 * only when it verifies.
 */
#include "updater/updater.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <string_view>

#include "text/uri.h"
#include "updater/executable_replacement.h"
#include "updater/minisign.h"

namespace tavrin {

namespace {

// connect_timeout_s keeps FetchOptions' default of 30. The package download passes no
// total_timeout_s, so it gets 0, meaning no overall limit, and is bounded only by the stall
// timeout and max_bytes.
FetchOptions fetch_options(const UpdaterSettings& settings, uint64_t max_bytes, long total_timeout_s = 0) {
    return {.ca_file = settings.ca_file,
            .max_bytes = max_bytes,
            .stall_timeout_s = settings.stall_timeout_s,
            .total_timeout_s = total_timeout_s};
}

// The last segment of the address's path: the package's file name.
std::string file_name_of(const std::string& url) {
    // An address that does not parse gives an empty name.
    auto uri = parse_uri(url);
    if (!uri) return {};
    // With no '/', rfind returns npos and npos + 1 wraps to 0, so the whole path is taken;
    // "/dl/tavrin-1.2.0" gives "tavrin-1.2.0".
    return uri->path.substr(uri->path.rfind('/') + 1);
}

// The value of the one field "<name>:..." among the tab-separated fields; none when absent or repeated.
std::optional<std::string_view> comment_field(std::string_view comment, std::string_view name) {
    // For "timestamp:1\tfile:app\tversion:1.2.0" and the name "version", this yields "1.2.0". A
    // field like "versionX:..." does not match, because the character after the name must be ':'.
    // A bare "version" field is skipped by the size check.
    std::optional<std::string_view> found;
    for (;;) {
        size_t tab = comment.find('\t');
        std::string_view field = comment.substr(0, tab);
        if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':') {
            // A second matching field makes the result empty, so a comment naming two versions can
            // never satisfy check_signed_for.
            if (found) return std::nullopt;
            found = field.substr(name.size() + 1);
        }
        if (tab == std::string_view::npos) return found;
        comment.remove_prefix(tab + 1);
    }
}

// A package signed for another version (an older one, say) or another file must not install under this offer.
// The comment is checked for authenticity with the signature, after the download.
Result<void> check_signed_for(const MinisignSignature& sig, const UpdateOffer& offer) {
    std::string file = file_name_of(offer.url);
    // An empty optional compares unequal to any string, so a missing field fails the check just as
    // a wrong value does.
    if (comment_field(sig.trusted_comment, "version") != offer.version ||
        comment_field(sig.trusted_comment, "file") != file)
        return fail("the update signature is not for version " + offer.version + " of " + file);
    return {};
}

// The legacy signature form covers the whole file, which is read back from the temporary file.
Result<void> verify_whole_file(const MinisignKey& key, const MinisignSignature& sig, int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return fail("Cannot read the update back: " + os_error_text(errno));
    // An empty file is verified with an empty span without mapping, since mmap refuses a length of
    // zero.
    if (st.st_size == 0) return verify_minisign(key, sig, {});
    void* data = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return fail("Cannot read the update back: " + os_error_text(errno));
    // The mapping is released whether or not the signature verifies; the result is returned
    // afterwards.
    auto verified = verify_minisign(key, sig, {static_cast<const unsigned char*>(data), static_cast<size_t>(st.st_size)});
    ::munmap(data, static_cast<size_t>(st.st_size));
    return verified;
}

}  // namespace

Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings) {
    if (settings.endpoints.empty()) return fail("No update endpoint is configured");
    std::string errors;
    for (const std::string& endpoint : settings.endpoints) {
        auto text = fetch_text(endpoint, fetch_options(settings, settings.max_manifest_bytes, settings.manifest_timeout_s));
        // A fetch failure is wrapped as the same Result type so both kinds of failure follow the
        // one error path below.
        auto offer = text ? parse_update_manifest(*text, settings.target, settings.current_version)
                          : Result<std::optional<UpdateOffer>>(fail(text.error()));
        // Any successful parse ends the search, including "no newer version", so later endpoints
        // are asked only after a failure.
        if (offer) return offer;
        // Only manifest errors get the endpoint prefix; fetch errors are kept as fetch_text worded
        // them.
        if (text) offer.error() = endpoint + ": " + offer.error();
        errors += (errors.empty() ? "" : "; ") + offer.error();
    }
    return fail("Update check failed: " + errors);
}

Result<void> download_and_install(const UpdaterSettings& settings, const UpdateOffer& offer,
                                  const std::filesystem::path& executable, const InstallProgress& progress) {
    // All of these checks run before the replacement is begun and before any byte is downloaded,
    // so a mismatched offer fails without fetching the package.
    auto key = TRY(parse_minisign_key_base64(settings.pubkey));
    auto sig = TRY(parse_minisign_signature_base64(offer.signature));
    TRY(check_signed_for(sig, offer));
    auto replacement = TRY(ExecutableReplacement::begin(executable));

    MinisignHasher hasher;
    DownloadSink sink{.started = progress.started,
                      .chunk = [&](std::span<const unsigned char> chunk) -> Result<void> {
                          // Only the prehashed form needs the running hash; the legacy form is
                          // verified from the written file afterwards.
                          if (sig.prehashed) hasher.update(chunk);
                          TRY(replacement.write(chunk));
                          // Progress is reported only after the chunk was written; a failed write
                          // ends the download with that write's error.
                          progress.chunk(chunk.size());
                          return {};
                      }};
    TRY(download(offer.url, fetch_options(settings, settings.max_package_bytes), sink));
    // finished is called before verification, as InstallProgress documents, so a later signature
    // failure still follows it.
    progress.finished();

    if (sig.prehashed) {
        auto hash = hasher.finish();
        TRY(verify_minisign(key, sig, hash));
    } else {
        TRY(verify_whole_file(key, sig, replacement.fd()));
    }
    // Reached only when verify_minisign succeeded on one of the two paths above.
    return replacement.install();
}

}  // namespace tavrin
