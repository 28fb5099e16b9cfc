// The Resolve records the main application and the review service hand over as JSON:
// the workspace tree, the review feedback (markers and comments payloads, a threaded
// comment), the timeline document and the attachment plan. The first byte picks the
// record, the rest is its JSON text. A record that decodes goes on to what reads it
// next: markers are built from feedback, the timeline's clips and tracks are laid out.
// An unreadable record fails with JsonRead::TypeMismatch and nothing else.

#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"
#include "Resolve/ProjectRules/ResolveAttachmentTimelinePlan.h"
#include "Resolve/Review/ResolveCommentsPayload.h"
#include "Resolve/Review/ResolveMarkerSync.h"
#include "Resolve/Review/ResolveMarkersPayload.h"
#include "Resolve/Review/ResolveThreadComment.h"
#include "Resolve/Review/ResolveWorkspaceTree.h"
#include "Resolve/TimelineEditor/ResolveTimelineDoc.h"
#include "Resolve/TimelineEditor/ResolveTimelineEdit.h"
#include "fuzz/FuzzInput.h"

#include <iterator>

namespace {

using Json = nlohmann::json;

void workspaceTree(const Json& value) { JsonWriter::serialize(ResolveWorkspaceTree::fromJson(value).toJson()); }

void markers(const Json& value)
{
    const auto payload = ResolveMarkersPayload::fromJson(value);
    JsonWriter::serialize(payload.toJson());
    ResolveMarkerSync::buildMarkersFromPayload(payload);
    ResolveMarkerSync::buildMarkersFromPayload(payload, 23.976);
}

void comments(const Json& value) { JsonWriter::serialize(ResolveCommentsPayload::fromJson(value).toJson()); }

void threadComment(const Json& value) { ResolveThreadComment::fromJson(value); }

void timelineDoc(const Json& value)
{
    const auto doc = ResolveTimelineDoc::fromJson(value);
    ResolveTimelineEdit::tracks(doc);
    const auto clips = ResolveTimelineEdit::initialClips(doc);
    ResolveTimelineEdit::overlaps(clips);
    ResolveTimelineEdit::editedClips(clips);
}

void attachmentPlan(const Json& value)
{
    JsonWriter::serialize(ResolveAttachmentTimelinePlan::fromJson(value).toJson());
}

using Reader = void (*)(const Json&);
constexpr Reader readers[] = {workspaceTree, markers, comments, threadComment, timelineDoc, attachmentPlan};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const Reader reader = readers[data[0] % std::size(readers)];
    if (const auto value = JsonRead::parse(FuzzInput::text(data + 1, size - 1))) {
        try {
            reader(*value);
        } catch (const JsonRead::TypeMismatch&) {
        }
    }
    return 0;
}
