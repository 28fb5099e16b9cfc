// The one current render offer in resolve-render-offer.json beside the helper status
// files, and the notifications around it: the main application writes and clears the
// offer, the helper reads it and passes the user's answer back as an upload or dismiss
// request carrying the offer's id. Callable from any thread; nothing reports an error.
#pragma once

#include "Resolve/HelperFiles/ResolveRenderOffer.h"

#include <optional>
#include <string>

namespace ResolveRenderOfferStore {

inline constexpr const char* didUpdateNotification = "com.stavra.orvo.resolve-render-offer.did-update";
inline constexpr const char* uploadNotification = "com.stavra.orvo.resolve-render-offer.upload";
inline constexpr const char* dismissNotification = "com.stavra.orvo.resolve-render-offer.dismiss";

// <ResolveHelperStatus::directory()>/resolve-render-offer.json
std::string url();

// Nothing when the file is missing or does not decode.
std::optional<ResolveRenderOffer> load();

// With an offer: replaces the file (pretty-printed, sorted keys); an offer that cannot
// be encoded changes nothing and posts nothing. Without one: removes the file. Either
// way didUpdateNotification follows, also when the file could not be changed.
void write(const std::optional<ResolveRenderOffer>& offer);

// Post uploadNotification or dismissNotification with the offer's id as the object;
// the file is neither read nor changed. False when no session bus took the request, so
// that nobody can have heard it.
bool requestUpload(const std::string& id);
bool requestDismiss(const std::string& id);

} // namespace ResolveRenderOfferStore
