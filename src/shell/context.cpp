/*
 * Builds the application's startup context from the JSON configuration compiled into the program.
 * In the test variant, a file named by an environment variable is merged over it first. Required
 * fields are read with at(), so a missing field or a value of the wrong type throws, and an
 * unknown permission identifier throws too. Only the first window entry is used.
 */
#include "shell/context.h"

#include <cstdlib>
#include <stdexcept>

#include "base/json.h"
#include "os/text_file.h"

// Parsed afresh on each call to build_context.
extern "C" const char tavrin_config_json[];  // config/tavrin.conf.json, NUL-terminated

namespace tavrin::shell {

namespace {

#ifdef TAVRIN_TEST_VARIANT
// The test variant's configuration: the file named by TAVRIN_TEST_CONFIG merged over the compiled-in one.
void merge_test_config(Json& config) {
    const char* file = std::getenv("TAVRIN_TEST_CONFIG");
    // An unset or empty variable leaves the compiled-in configuration as it is, while a named file
    // that cannot be read throws.
    if (!file || !*file) return;
    auto text = read_text_file(file);
    if (!text) throw std::runtime_error(std::string(file) + ": " + text.error());
    // Objects merge key by key, any other value replaces the old one, and a null removes the key,
    // so {"version":"9.9.9"} changes only the version.
    config.merge_patch(Json::parse(*text));
}
#endif

}  // namespace

bool is_test_variant() {
#ifdef TAVRIN_TEST_VARIANT
    return true;
#else
    return false;
#endif
}

AppContext build_context() {
    Json config = Json::parse(tavrin_config_json);
#ifdef TAVRIN_TEST_VARIANT
    merge_test_config(config);
#endif
    const Json& window = config.at("app").at("windows").at(0);
    auto acl = resolve_permissions(config.at("permissions").get<std::vector<std::string>>());
    if (!acl) throw std::runtime_error(acl.error());
    // A null csp becomes an empty policy, which the scheme then sends without a
    // Content-Security-Policy header.
    const Json& csp = config.at("app").at("security").at("csp");
    const Json& updater = config.at("plugins").at("updater");
    UpdaterConfig updater_config{.endpoints = updater.at("endpoints"), .pubkey = updater.at("pubkey")};
#ifdef TAVRIN_TEST_VARIANT
    // Read only when a "test" object exists; an absent caFile gives the empty string.
    if (config.contains("test")) updater_config.ca_file = config["test"].value("caFile", "");
#endif
    return AppContext{
        .product_name = config.at("productName"),
        .version = config.at("version"),
        .identifier = config.at("identifier"),
        .window = {.label = window.at("label"),
                   .title = window.at("title"),
                   .url = window.at("url"),
                   .width = window.at("width"),
                   .height = window.at("height"),
                   .min_width = window.at("minWidth"),
                   .min_height = window.at("minHeight"),
                   .background = window.at("backgroundColor")},
        .acl = std::move(*acl),
        .updater = std::move(updater_config),
        .account_url = config.at("account").at("baseUrl"),
        .csp = csp.is_null() ? std::string() : csp.get<std::string>(),
        .assets = packed_assets(),
    };
}

}  // namespace tavrin::shell
