// What the status panel says, decided from the model and the time: the mode of the
// Resolve work, staleness after 90 s, the header's library problem, the title and
// deliverable lines, the elapsed time and the render-offer card. The view only lays
// these out, so every rule is checked here without a window.
#pragma once

#include "Platform/Process/Clock.h"
#include "Resolve/CloudLibrary/ResolveCloudStatus.h"
#include "Resolve/HelperFiles/ResolveActivitySnapshot.h"
#include "Resolve/HelperFiles/ResolveHelperSnapshot.h"
#include "Resolve/HelperFiles/ResolveRenderOffer.h"

#include <optional>
#include <string>

namespace HelperPanelRules {

enum class Mode { editing, rendering, idle, notEditing };

// The panel's text colours (the view's PanelStyle gives each one).
enum class Tone { ink, soft, faint, problem, live };

// An activity written this long ago no longer describes Resolve.
inline constexpr double staleAfterSeconds = 90;

inline constexpr const char* notLinkedHint = "Not linked to a STAVRA project · time still counts in your stats";

// Seconds since the activity was written (negative for a write in the future).
double age(const ResolveActivitySnapshot& activity, Date now);

// notEditing when stale or without a Resolve project; then rendering, editing (handsOn)
// or idle.
Mode mode(const ResolveActivitySnapshot& activity, Date now);
// "Editing", "Rendering", "Idle", "Not editing".
std::string modeText(Mode mode);
// ink while editing, else faint.
Tone modeTone(Mode mode);

// The header's warning: "Library offline", "Library starting…", "Orvo isn’t running"
// (forwarder off and the activity stale), or nothing.
std::optional<std::string> libraryProblem(const ResolveCloudStatus& cloud, const ResolveActivitySnapshot& activity,
                                          Date now);

// The last upload error, when not empty.
std::optional<std::string> issue(const ResolveHelperSnapshot& helper);

// projectName, else resolveProjectName.
std::optional<std::string> projectName(const ResolveActivitySnapshot& activity);

// The project name; without one "No project open" while fresh, else "Open Orvo to
// follow Resolve".
std::string title(const ResolveActivitySnapshot& activity, Date now);

// deliverableName, else timelineName (an empty deliverable name is not passed over),
// with " · " and the page capitalised ("Main Edit · Color"); nothing when empty.
std::optional<std::string> deliverableLine(const ResolveActivitySnapshot& activity);

// The not-linked hint shows for a Resolve project that has no review-service project.
bool showsNotLinkedHint(const ResolveActivitySnapshot& activity);

// "h:mm:ss" of the whole seconds between the dates, hours unbounded, 0:00:00 when `to`
// is earlier.
std::string elapsed(Date from, Date to);

// The tracked-time clock shows while a stretch of work is tracked and the mode is not
// notEditing.
bool showsElapsed(const ResolveActivitySnapshot& activity, Date now);

// The card shows for an offer that is not dismissed.
bool showsRenderOffer(const std::optional<ResolveRenderOffer>& offer);
// The theme icon of the state and the card's title ("Render matched" ...).
std::string renderOfferIcon(ResolveRenderOffer::State state);
std::string renderOfferTitle(const ResolveRenderOffer& offer);
// message, else the file name.
std::string renderOfferText(const ResolveRenderOffer& offer);
// While uploading: the progress clamped to 0 … 1 (0 when unknown); otherwise nothing.
std::optional<double> renderOfferProgress(const ResolveRenderOffer& offer);
// When an upload may be asked for: "Upload FINAL" for a perfect match, else
// "Upload as v3" or "Upload as new version".
std::optional<std::string> uploadButtonText(const ResolveRenderOffer& offer);

} // namespace HelperPanelRules
