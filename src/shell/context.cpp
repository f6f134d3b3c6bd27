#include "shell/context.h"

#include <stdexcept>

#include "json.h"

extern "C" const char tavrin_config_json[];  // config/tavrin.conf.json, NUL-terminated

namespace tavrin::shell {

AppContext build_context() {
    Json config = Json::parse(tavrin_config_json);
    const Json& window = config.at("app").at("windows").at(0);
    auto acl = resolve_permissions(config.at("permissions").get<std::vector<std::string>>());
    if (!acl) throw std::runtime_error(acl.error());
    const Json& updater = config.at("plugins").at("updater");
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
        .updater = {.endpoints = updater.at("endpoints"), .pubkey = updater.at("pubkey")},
        .assets = packed_assets(),
    };
}

}  // namespace tavrin::shell
