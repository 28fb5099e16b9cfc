// Turns the review feedback of a deliverable version into Resolve timeline markers:
// one per timed comment and one per marked section, at strictly increasing frames.
// A comment's note starts with an "@" line naming its author and date, the form the
// marker-EDL import looks for.
#pragma once

#include "Resolve/Review/ResolveMarkedSection.h"
#include "Resolve/Review/ResolveMarkerComment.h"
#include "Resolve/Review/ResolveMarkersPayload.h"
#include "Resolve/Review/ResolveTimelineMarker.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ResolveMarkerSync {

inline constexpr std::string_view commentColor = "Purple";
inline constexpr std::string_view strickenColor = "Blue";
inline constexpr std::string_view usedColor = "Green";
inline constexpr double defaultFPS = 23.976;

// Written before a note body that would otherwise begin with "@" (or with this mark
// itself), so that the body cannot pass for a comment's author line when the notes are
// read back from an EDL. It is invisible in Resolve.
inline constexpr std::string_view bodyMark = "\u200B";

// The frame rate is `fps`, else the payload's, else defaultFPS. Comments without a
// usable time and sections without two are left out, as are entries whose frame does
// not fit 64 bits.
std::vector<ResolveTimelineMarker> buildMarkersFromPayload(const ResolveMarkersPayload& payload,
                                                           std::optional<double> fps = std::nullopt);

// seconds × fps rounded half away from zero; nothing when that does not fit 64 bits.
std::optional<int64_t> secondsToFrame(double seconds, double fps);
// NaN for an absent or non-finite time; a magnitude above 100000 is milliseconds.
double normalizeMarkerSeconds(std::optional<double> seconds);

std::string commentCustomData(std::string_view id);
std::string sectionCustomData(std::string_view id);
// client_name, else author_name (folded to one line and trimmed like a note's body,
// when not empty), else "Comment".
std::string formatCommentAuthor(const ResolveMarkerComment& comment);
// The "@" author and date line, the body and the attachment, one line each.
std::string formatCommentMarkerNote(const ResolveMarkerComment& comment);

} // namespace ResolveMarkerSync
