// The exit beacon: one analytics event, sent when the last browser has closed, a user is known
// and the configuration names the beacon's address (nothing is sent unasked), whose completion
// ends the program. The identity comes from the page's userLoggedIn
// through "Pavo.UserLoggedIn.Request". UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/message_dispatcher.h"
#include "engine/url_request.h"

namespace browser {

struct BeaconIdentity {
    std::wstring userName;   // the person
    std::wstring eventName;  // the event
    std::wstring key;        // the analytics account's key
};

// The program ends no later than this after the beacon started, answered or not.
inline constexpr std::int64_t kBeaconTimeLimitMs = 2000;

void setBeaconIdentity(const BeaconIdentity& identity);
BeaconIdentity beaconIdentity();
// A user name is known.
bool beaconUserKnown();
// A beacon is sent at the end: a user name is known and "beacon_url" is set.
bool beaconDue();

// Keeps the identity that "Pavo.UserLoggedIn.Request" carries.
void installBeaconMessageHandler(engine::MessageDispatcher& dispatcher);

// UTF-8, every byte outside A-Z a-z 0-9 - . _ ~ as %XX.
std::wstring percentEncode(const std::wstring& text);
// endpoint?_k=key&_n=event&_p=user&_d=1&_t=seconds, the values percent-encoded.
std::wstring buildBeaconUrl(const std::wstring& endpoint, const BeaconIdentity& identity, std::int64_t seconds);

// Ends the program once: when the request completes, whatever its outcome, or when the time
// limit cancels it; later calls do nothing.
class BeaconRequestClient final : public engine::URLRequestClient {
public:
    void OnRequestComplete(const engine::URLRequestRef& request) override;
    void OnDownloadData(const engine::URLRequestRef& request, const void* data, std::size_t length) override;
    bool GetAuthCredentials(bool isProxy, const std::wstring& host, int port, const std::wstring& realm,
                            const std::wstring& scheme, std::wstring& username, std::wstring& password) override;

private:
    bool completed_ = false;
};

// Sends the beacon for the identity to the configured endpoint; returns at once.
void AppSendBeacon();
// The same request to a given address and time limit.
void AppSendBeacon(const std::wstring& url, std::int64_t timeLimitMs);

}  // namespace browser
