#include "OrvoResolveHelper/HelperPanelRules.h"

#include "Platform/Formats/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace HelperPanelRules {

double age(const ResolveActivitySnapshot& activity, Date now)
{
    return std::chrono::duration<double>(now - activity.updatedAt).count();
}

Mode mode(const ResolveActivitySnapshot& activity, Date now)
{
    if (!(age(activity, now) < staleAfterSeconds) || !activity.resolveProjectName) return Mode::notEditing;
    if (activity.rendering) return Mode::rendering;
    if (activity.handsOn.value_or(false)) return Mode::editing;
    return Mode::idle;
}

std::string modeText(Mode mode)
{
    switch (mode) {
    case Mode::editing: return "Editing";
    case Mode::rendering: return "Rendering";
    case Mode::idle: return "Idle";
    case Mode::notEditing: return "Not editing";
    }
    return {};
}

Tone modeTone(Mode mode) { return mode == Mode::editing ? Tone::ink : Tone::faint; }

std::optional<std::string> libraryProblem(const ResolveCloudStatus& cloud, const ResolveActivitySnapshot& activity,
                                          Date now)
{
    switch (cloud.state) {
    case ResolveCloudStatus::State::portBusy:
    case ResolveCloudStatus::State::error: return "Library offline";
    case ResolveCloudStatus::State::starting: return "Library starting…";
    case ResolveCloudStatus::State::listening: return std::nullopt;
    case ResolveCloudStatus::State::off:
        if (age(activity, now) < staleAfterSeconds) return std::nullopt;
        return "Orvo isn’t running";
    }
    return std::nullopt;
}

std::optional<std::string> issue(const ResolveHelperSnapshot& helper)
{
    if (helper.lastError && !helper.lastError->empty()) return helper.lastError;
    return std::nullopt;
}

std::optional<std::string> projectName(const ResolveActivitySnapshot& activity)
{
    return activity.projectName ? activity.projectName : activity.resolveProjectName;
}

std::string title(const ResolveActivitySnapshot& activity, Date now)
{
    if (const auto name = projectName(activity)) return *name;
    return age(activity, now) < staleAfterSeconds ? "No project open" : "Open Orvo to follow Resolve";
}

std::optional<std::string> deliverableLine(const ResolveActivitySnapshot& activity)
{
    const auto base = activity.deliverableName ? activity.deliverableName : activity.timelineName;
    if (!base || base->empty()) return std::nullopt;
    if (!activity.page || activity.page->empty()) return base;
    // The first character upper-cased, the rest lower-cased; page names are ASCII words.
    std::string page = Text::lowercased(*activity.page);
    if (static_cast<unsigned char>(page[0]) < 0x80) page[0] = static_cast<char>(std::toupper(page[0]));
    return *base + " · " + page;
}

bool showsNotLinkedHint(const ResolveActivitySnapshot& activity)
{
    return activity.resolveProjectName && !activity.projectName;
}

std::string elapsed(Date from, Date to)
{
    const long long seconds = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(to - from).count());
    const long long hours = seconds / 3600;
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, (seconds - hours * 3600) / 60, seconds % 60);
    return text;
}

bool showsElapsed(const ResolveActivitySnapshot& activity, Date now)
{
    return activity.trackingSince && mode(activity, now) != Mode::notEditing;
}

bool showsRenderOffer(const std::optional<ResolveRenderOffer>& offer)
{
    return offer && offer->state != ResolveRenderOffer::State::dismissed;
}

std::string renderOfferIcon(ResolveRenderOffer::State state)
{
    switch (state) {
    case ResolveRenderOffer::State::pending: return "video-x-generic";
    case ResolveRenderOffer::State::uploading: return "go-up";
    case ResolveRenderOffer::State::uploaded: return "emblem-ok";
    case ResolveRenderOffer::State::failed: return "dialog-warning";
    case ResolveRenderOffer::State::dismissed: return "window-close";
    }
    return {};
}

std::string renderOfferTitle(const ResolveRenderOffer& offer)
{
    switch (offer.state) {
    case ResolveRenderOffer::State::pending: return offer.perfectMatch ? "Render matched" : "Render finished";
    case ResolveRenderOffer::State::uploading: return "Uploading…";
    case ResolveRenderOffer::State::uploaded: return "Uploaded";
    case ResolveRenderOffer::State::failed: return "Upload failed";
    case ResolveRenderOffer::State::dismissed: return "Dismissed";
    }
    return {};
}

std::string renderOfferText(const ResolveRenderOffer& offer) { return offer.message.value_or(offer.fileName); }

std::optional<double> renderOfferProgress(const ResolveRenderOffer& offer)
{
    if (offer.state != ResolveRenderOffer::State::uploading) return std::nullopt;
    const double progress = offer.uploadProgress.value_or(0);
    return std::isnan(progress) ? 0 : std::clamp(progress, 0.0, 1.0);
}

std::optional<std::string> uploadButtonText(const ResolveRenderOffer& offer)
{
    if (!offer.canUpload()) return std::nullopt;
    return (offer.perfectMatch ? "Upload " : "Upload as ") + offer.versionLabel();
}

} // namespace HelperPanelRules
