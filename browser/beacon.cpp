#include "browser/beacon.h"

#include <ctime>

#include "app/appfuncs.h"
#include "app/messages.h"
#include "browser/AppShutdown.h"
#include "engine/tasks.h"
#include "quoraxlib/log.h"

namespace browser {

namespace {

BeaconIdentity& identityStore() {
    static BeaconIdentity identity;
    return identity;
}

}  // namespace

void setBeaconIdentity(const BeaconIdentity& identity) {
    identityStore() = identity;
}

BeaconIdentity beaconIdentity() {
    return identityStore();
}

bool beaconUserKnown() {
    return !identityStore().userName.empty();
}

void installBeaconMessageHandler(engine::MessageDispatcher& dispatcher) {
    dispatcher.setHandler(
        messages::kUserLoggedInRequest, [](const engine::BrowserRef&, const engine::ProcessMessageRef& message) {
            const engine::ArgumentList& arguments = message->getArgumentList();
            setBeaconIdentity({arguments.getString(0), arguments.getString(1), arguments.getString(2)});
        });
}

std::wstring percentEncode(const std::wstring& text) {
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring encoded;
    for (const unsigned char byte : quoraxlib::toNarrow(text, true)) {
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            encoded += static_cast<wchar_t>(byte);
        } else {
            encoded += L'%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0xF];
        }
    }
    return encoded;
}

std::wstring buildBeaconUrl(const std::wstring& endpoint, const BeaconIdentity& identity, std::int64_t seconds) {
    // Encoded, so that an "&" or a blank in a value cannot change the request.
    return endpoint + L"?_k=" + percentEncode(identity.key) + L"&_n=" + percentEncode(identity.eventName) + L"&_p=" +
           percentEncode(identity.userName) + L"&_d=1&_t=" + std::to_wstring(seconds);
}

// The time limit's cancellation comes here too, so the program ends through one path.
void BeaconRequestClient::OnRequestComplete(const engine::URLRequestRef&) {
    if (completed_)
        return;
    completed_ = true;
    QLOG(L"AppSendBeacon completed.");
    AppQuit();
}

void BeaconRequestClient::OnDownloadData(const engine::URLRequestRef&, const void*, std::size_t) {}

bool BeaconRequestClient::GetAuthCredentials(bool, const std::wstring&, int, const std::wstring&, const std::wstring&,
                                             std::wstring&, std::wstring&) {
    return false;
}

bool beaconDue() {
    return beaconUserKnown() && !getBeaconUrlSetting().empty();
}

void AppSendBeacon(const std::wstring& url, std::int64_t timeLimitMs) {
    const auto client = std::make_shared<BeaconRequestClient>();
    engine::URLRequestParams params;
    params.url = url;
    params.flags |= engine::UR_FLAG_SKIP_CACHE;
    QLOG(L"Sending Kissmetrics beacon.");
    const engine::URLRequestRef request = engine::URLRequest::create(params, client);
    if (!request) {
        client->OnRequestComplete(nullptr);
        return;
    }
    // A dead network must not keep the program alive.
    const std::weak_ptr<engine::URLRequest> pending = request;
    const bool limited = engine::postDelayedTask(
        engine::ThreadId::UI,
        [pending, client] {
            if (const engine::URLRequestRef stillRunning = pending.lock())
                stillRunning->cancel();
            client->OnRequestComplete(pending.lock());
        },
        timeLimitMs);
    if (!limited)
        QLOG(L"No time limit for the beacon: the UI thread does not take tasks.");
}

void AppSendBeacon() {
    AppSendBeacon(
        buildBeaconUrl(getBeaconUrlSetting(), beaconIdentity(), static_cast<std::int64_t>(std::time(nullptr))),
        kBeaconTimeLimitMs);
}

}  // namespace browser
