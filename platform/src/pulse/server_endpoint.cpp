/*
 * Builds an endpoint on a sound server's sink by asking the server to describe that sink first.
 * Each query passes a stack record to a callback, which fills it and signals the connection. With
 * no sink named, a first query finds the default sink's name and a second describes it. The
 * connection then moves into the endpoint's driver.
 */
#include <pulse/introspect.h>
#include <pulse/operation.h>

#include <optional>
#include <string>

#include "pulse_connection.h"
#include "pulse_driver.h"
#include "pulse_format.h"
#include "quarn_platform/server_endpoint.h"

namespace QuarnPlatform {

namespace {

constexpr std::chrono::milliseconds kQueryTimeout{1000};

struct SinkQuery {
    PulseConnection* connection = nullptr;
    std::string name;
    std::optional<DeviceDescription> description;
};

void onServerInfo(pa_context* /*context*/, const pa_server_info* info, void* self) {
    auto* query = static_cast<SinkQuery*>(self);
    if (info != nullptr && info->default_sink_name != nullptr) {
        query->name = info->default_sink_name;
    }
    query->connection->signal();
}

void onSinkInfo(pa_context* /*context*/, const pa_sink_info* info, int last, void* self) {
    auto* query = static_cast<SinkQuery*>(self);
    // A lookup by name calls back once with the sink and again with a non-zero end marker,
    // negative on error, so a failed lookup leaves the description unset.
    if (last == 0 && info != nullptr) {
        query->description = describeSink(info->name, info->sample_spec, info->channel_map);
    }
    query->connection->signal();
}

}  // namespace

std::shared_ptr<Endpoint> makeServerEndpoint(
    const std::string& sink, std::chrono::milliseconds timeout, std::string& error,
    const std::function<void(DeviceDescription&)>& adjust) {
    std::unique_ptr<PulseConnection> connection = PulseConnection::connect(timeout, error);
    if (!connection) {
        return nullptr;
    }
    SinkQuery query;
    query.connection = connection.get();
    query.name = sink;
    connection->lock();
    if (query.name.empty()) {
        finish(*connection, pa_context_get_server_info(connection->context(), onServerInfo, &query),
               kQueryTimeout);
    }
    // Still empty here when the server named no default sink; the second query is then skipped.
    if (!query.name.empty()) {
        finish(*connection,
               pa_context_get_sink_info_by_name(connection->context(), query.name.c_str(),
                                                onSinkInfo, &query),
               kQueryTimeout);
    }
    connection->unlock();
    if (!query.description) {
        error = query.name.empty() ? "the server has no default sink"
                                   : "the server has no sink \"" + query.name + "\"";
        return nullptr;
    }
    // Runs after the unlock and before the endpoint takes the description, so its changes shape
    // the endpoint.
    if (adjust) {
        adjust(*query.description);
    }
    // The driver gets the name as the caller gave it: an empty one stays empty, not replaced by
    // the default found above.
    auto driver = std::make_shared<PulseDriver>(std::move(connection), sink);
    return Endpoint::create(std::move(*query.description), std::move(driver));
}

}  // namespace QuarnPlatform
