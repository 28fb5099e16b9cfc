/*
 * Keeps the offer in one JSON file and announces changes to other processes. Loading goes from
 * file to JSON object to offer, and a failure at either step gives nothing. Writing an offer
 * leaves storing and announcing to ResolveHelperStatus, while clearing does both here.
 */
#include "Resolve/HelperFiles/ResolveRenderOfferStore.h"

#include "Platform/Files/JsonFile.h"
#include "Platform/Files/Paths.h"
#include "Platform/Process/DistributedNotifications.h"
#include "Resolve/HelperFiles/ResolveHelperStatus.h"

#include <unistd.h>

namespace ResolveRenderOfferStore {

std::string url() { return Paths::join(ResolveHelperStatus::directory(), "resolve-render-offer.json"); }

std::optional<ResolveRenderOffer> load()
{
    const auto object = JsonFile::readObject(url());
    if (!object) return std::nullopt;
    return ResolveRenderOffer::fromJson(*object);
}

void write(const std::optional<ResolveRenderOffer>& offer)
{
    if (offer) {
        ResolveHelperStatus::writeAnnounced(url(), offer->toJson(), didUpdateNotification);
        return;
    }
    // The file goes before the post, so a listener that loads on the notification no longer finds
    // the old offer.
    unlink(url().c_str());
    DistributedNotifications::post(didUpdateNotification);
}

bool requestUpload(const std::string& id) { return DistributedNotifications::post(uploadNotification, id); }
bool requestDismiss(const std::string& id) { return DistributedNotifications::post(dismissNotification, id); }

} // namespace ResolveRenderOfferStore
