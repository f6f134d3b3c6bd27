#include "shell/updater_plugin.h"

#include <malloc.h>

#include <map>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "updater/executable_replacement.h"
#include "updater/updater.h"

namespace tavrin::shell {

namespace {

// Offers found by checks, by resource id, for download_and_install to pick up.
struct Offers {
    std::mutex mutex;
    std::map<uint32_t, UpdateOffer> by_rid;
    uint32_t next_rid = 1;
    bool installing = false;
};

Offers& offers() {
    static Offers table;
    return table;
}

UpdaterSettings settings_of(const AppContext& context) {
    return {.endpoints = context.updater.endpoints,
            .pubkey = context.updater.pubkey,
            .current_version = context.version,
            .ca_file = context.updater.ca_file};
}

Json handle_json(uint32_t rid, const UpdateOffer& offer) {
    return Json{{"rid", rid},
                {"version", offer.version},
                {"currentVersion", offer.current_version},
                {"date", offer.date.empty() ? Json(nullptr) : Json(offer.date)},
                {"body", offer.body}};
}

Result<Json> checked(const UpdaterSettings& settings) {
    auto offer = TRY(check_for_update(settings));
    if (!offer) return Json(nullptr);
    Offers& table = offers();
    std::lock_guard lock(table.mutex);
    uint32_t rid = table.next_rid++;
    Json handle = handle_json(rid, *offer);
    table.by_rid.emplace(rid, std::move(*offer));
    return handle;
}

void check(Shell& shell, Responder respond) {
    UpdaterSettings settings = settings_of(*shell.context);
    std::thread([settings = std::move(settings), respond = std::move(respond)] {
        respond(checked(settings));
        // The first check comes once start-up is over: what the heap has freed by then (the served page, start-up's
        // messages) goes back to the system.
        malloc_trim(0);
    }).detach();
}

void download_and_install_update(Shell& shell, uint32_t rid, Named<"onEvent", uint32_t> on_event, Responder respond) {
    UpdateOffer offer;
    {
        Offers& table = offers();
        std::lock_guard lock(table.mutex);
        auto found = table.by_rid.find(rid);
        if (found == table.by_rid.end()) return respond(fail("resource id " + std::to_string(rid) + " is invalid"));
        if (table.installing) return respond(fail("An update is already being installed"));
        table.installing = true;
        offer = found->second;
    }
    UpdaterSettings settings = settings_of(*shell.context);
    std::thread([&shell, settings = std::move(settings), offer = std::move(offer), on_event,
                 respond = std::move(respond)] {
        std::string channel = channel_event_prefix + std::to_string(*on_event);
        auto send = [&](Json message) {
            if (auto sent = emit_framework_event(shell, channel, message); !sent)
                log_line("Failed to send update progress: " + sent.error());
        };
        InstallProgress progress{
            .started = [&](std::optional<uint64_t> length) {
                Json data = Json::object();
                if (length) data["contentLength"] = *length;
                send({{"event", "Started"}, {"data", std::move(data)}});
            },
            .chunk = [&](size_t length) { send({{"event", "Progress"}, {"data", {{"chunkLength", length}}}}); },
            .finished = [&] { send({{"event", "Finished"}}); },
        };
        auto installed = download_and_install(settings, offer, installed_executable(), progress);
        {
            Offers& table = offers();
            std::lock_guard lock(table.mutex);
            table.installing = false;
        }
        // Replies and events reach the page in the order they were sent, so the page has every message first.
        respond(installed ? Result<Json>(Json(nullptr)) : Result<Json>(fail(installed.error())));
    }).detach();
}

}  // namespace

Plugin updater_plugin() {
    // Resolved now, before an update can replace the file; what a download killed half way left beside it goes.
    remove_stale_replacements(installed_executable());
    return {"updater",
            {command("plugin:updater|check", check),
             command("plugin:updater|download_and_install", download_and_install_update, keys<"rid", "onEvent">)}};
}

}  // namespace tavrin::shell
