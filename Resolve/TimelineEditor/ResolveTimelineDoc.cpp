/*
 * Builds a timeline document from parsed JSON, working from the top level down through tracks to
 * their clips, then the media map. Each reader fills a local value and returns it whole, so a
 * TypeMismatch thrown at any depth leaves the caller with no half-read document. A mismatch in a
 * track or clip ends the whole read, while one inside the media map is caught there and costs only
 * the map.
 */
#include "Resolve/TimelineEditor/ResolveTimelineDoc.h"

#include "Resolve/TimelineEditor/FrameMath.h"

namespace {

using JsonRead::Json;
using JsonRead::TypeMismatch;

// Turns an optional read into a mandatory one: an empty optional throws, and the key serves only
// to name the member in the message.
template <typename T>
T required(std::optional<T> value, std::string_view key)
{
    if (!value) throw TypeMismatch("member \"" + std::string(key) + "\": missing");
    return std::move(*value);
}

// Returns a reference into the given JSON, so that object must outlive its use. An empty array
// passes, which allows a timeline without tracks or a track without clips.
const Json& requiredArray(const Json& object, std::string_view key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array())
        throw TypeMismatch("member \"" + std::string(key) + "\": expected an array");
    return *found;
}

ResolveTimelineDoc::Clip readClip(const Json& object)
{
    using namespace JsonRead;
    ResolveTimelineDoc::Clip clip;
    clip.id = required(string(object, "id"), "id");
    clip.kind = required(string(object, "kind"), "kind");
    clip.name = required(string(object, "name"), "name");
    clip.start = required(integer(object, "start"), "start");
    clip.duration = required(integer(object, "duration"), "duration");
    clip.sourceIn = integer(object, "sourceIn");
    clip.mediaName = string(object, "mediaName");
    clip.enabled = boolean(object, "enabled");
    clip.mediaId = string(object, "mediaId");
    // Every edit relies on a clip covering at least one frame: a clip of no or negative
    // length would make a ripple move later clips the wrong way or refuse every edit.
    if (clip.duration < 1) throw TypeMismatch("clip \"" + clip.id + "\": duration must be at least 1 frame");
    // The editor works with each clip's end on the timeline and in its source.
    if (!FrameMath::sumFits(clip.start, clip.duration))
        throw TypeMismatch("clip \"" + clip.id + "\": start + duration lies beyond the frame range");
    // Runs only when sourceIn is present; a clip without one keeps an empty optional. For example,
    // sourceIn 100 with duration 50 ends at source frame 150.
    if (clip.sourceIn && !FrameMath::sumFits(*clip.sourceIn, clip.duration))
        throw TypeMismatch("clip \"" + clip.id + "\": sourceIn + duration lies beyond the frame range");
    return clip;
}

ResolveTimelineDoc::Track readTrack(const Json& object)
{
    using namespace JsonRead;
    ResolveTimelineDoc::Track track;
    track.id = required(string(object, "id"), "id");
    track.kind = required(string(object, "kind"), "kind");
    track.index = required(integer(object, "index"), "index");
    track.label = required(string(object, "label"), "label");
    track.name = string(object, "name");
    for (const Json& clip : requiredArray(object, "clips")) track.clips.push_back(readClip(clip));
    return track;
}

// An absent proxy and an explicit null both give no proxy. Any other value that isn't an object
// throws, which makes readMediaMap drop every entry, not just this one.
std::optional<ResolveTimelineDoc::Proxy> readProxy(const Json& object)
{
    using namespace JsonRead;
    const auto found = object.find("proxy");
    if (found == object.end() || found->is_null()) return std::nullopt;
    const Json& proxyObject = *found;
    if (!proxyObject.is_object()) throw TypeMismatch("member \"proxy\": expected an object");
    ResolveTimelineDoc::Proxy proxy;
    proxy.assetId = string(proxyObject, "assetId");
    proxy.name = string(proxyObject, "name");
    proxy.playbackUrl = string(proxyObject, "playbackUrl");
    proxy.fileUrl = string(proxyObject, "fileUrl");
    proxy.ready = boolean(proxyObject, "ready");
    return proxy;
}

ResolveTimelineDoc::Media readMedia(const Json& object)
{
    using namespace JsonRead;
    ResolveTimelineDoc::Media media;
    media.id = required(string(object, "id"), "id");
    media.name = required(string(object, "name"), "name");
    media.sourcePath = string(object, "sourcePath");
    media.proxy = readProxy(object);
    return media;
}

// All entries or none: the media map is a hint the editor never needs.
std::map<std::string, ResolveTimelineDoc::Media> readMediaMap(const Json& object)
{
    const auto found = object.find("media");
    if (found == object.end() || !found->is_object()) return {};
    std::map<std::string, ResolveTimelineDoc::Media> media;
    try {
        // Entries are keyed by their JSON member name, which is not compared with the id read
        // inside the entry.
        for (const auto& [mediaKey, value] : found->items()) media.emplace(mediaKey, readMedia(value));
    } catch (const TypeMismatch&) {
        // Returns a fresh empty map, discarding entries read before the failing one. If the third
        // of three entries fails, the first two go too. Only TypeMismatch is absorbed; other
        // exceptions pass through.
        return {};
    }
    return media;
}

} // namespace

ResolveTimelineDoc ResolveTimelineDoc::fromJson(const nlohmann::json& object)
{
    using namespace JsonRead;
    if (!object.is_object()) throw TypeMismatch("timeline: expected an object");
    ResolveTimelineDoc doc;
    doc.id = required(string(object, "id"), "id");
    doc.name = required(string(object, "name"), "name");
    // The lenient readers yield an empty optional instead of a value they can't use, so value_or
    // supplies the default here and in the next two reads.
    doc.fps = lenientNumber(object, "fps").value_or(24.0);
    doc.startFrame = lenientInteger(object, "startFrame").value_or(0);
    doc.durationFrames = lenientInteger(object, "durationFrames").value_or(0);
    for (const Json& track : requiredArray(object, "tracks")) doc.tracks.push_back(readTrack(track));
    doc.media = readMediaMap(object);
    doc.revision = lenientString(object, "revision");
    return doc;
}
