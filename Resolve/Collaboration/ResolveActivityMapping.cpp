/*
 * Finds the project and deliverable that a project name and a timeline name belong to, by
 * searching the workspace tree. Names are first reduced to keys, so that letter case, spacing and,
 * for timelines, dashes and some punctuation do not prevent a match. Explicit links in the tree
 * win over plain names, and a project id is needed before a deliverable can be sought. Work
 * without a project is keyed by its name behind a prefix, which cloudFields takes apart again.
 */
#include "Resolve/Collaboration/ResolveActivityMapping.h"

#include "Platform/Formats/Text.h"

namespace ResolveActivityMapping {

namespace {

constexpr std::string_view unlinkedPrefix = "resolve:";

std::string joinedWords(std::string_view text)
{
    // Runs of white space shrink to one space and the ends are trimmed; text with no words gives
    // an empty key, which callers treat as no name.
    std::string joined;
    for (const std::string& word : Text::splitAtWhiteSpace(text)) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    return joined;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The first project in tree order for which the name key of `field` equals `key`.
template <typename Field>
const ResolveTreeProject* firstProject(const ResolveWorkspaceTree& tree, const std::string& key, Field field)
{
    for (const ResolveTreeClient& client : tree.clients)
        for (const ResolveTreeProject& project : client.projects) {
            // Projects for which field gives nothing are skipped, so a missing link never matches.
            const std::optional<std::string> name = field(project);
            if (name && projectNameKey(*name) == key) return &project;
        }
    return nullptr;
}

} // namespace

std::string unlinkedKey(std::string_view resolveProjectName)
{
    return std::string(unlinkedPrefix) + std::string(resolveProjectName);
}

std::map<std::string, std::string> cloudFields(std::string_view key)
{
    // "resolve:My Film" gives resolveProjectName "My Film"; a key without the prefix is passed on
    // as a projectId.
    if (startsWith(key, unlinkedPrefix)) return {{"resolveProjectName", std::string(key.substr(unlinkedPrefix.size()))}};
    return {{"projectId", std::string(key)}};
}

std::string projectNameKey(std::string_view name)
{
    return joinedWords(Text::lowercased(name));
}

std::string timelineNameKey(std::string_view name)
{
    static constexpr std::string_view dashes[] = {"\u2010", "\u2011", "\u2012", "\u2013", "\u2014", "\u2015", "\u2212"};
    static constexpr std::string_view removed = "\\/:*?\"|";
    std::string cleaned;
    cleaned.reserve(name.size());
    for (size_t at = 0; at < name.size();) {
        bool dash = false;
        for (const std::string_view d : dashes)
            if (name.substr(at, d.size()) == d) {
                cleaned += '-';
                at += d.size();
                dash = true;
                break;
            }
        if (dash) continue;
        if (removed.find(name[at]) == std::string_view::npos) cleaned += name[at];
        ++at;
    }
    // Words are joined after the removal, because a removed character between two spaces leaves a
    // double space behind.
    return Text::lowercased(joinedWords(cleaned));
}

// The returned pointers point into the tree and hold only while it lives unchanged; client is
// written only when a project is found.
const ResolveTreeProject* project(const ResolveWorkspaceTree& tree, std::string_view id,
                                  const ResolveTreeClient** client)
{
    for (const ResolveTreeClient& c : tree.clients)
        for (const ResolveTreeProject& p : c.projects)
            if (p.id == id) {
                if (client) *client = &c;
                return &p;
            }
    return nullptr;
}

std::optional<std::string> projectId(const std::optional<std::string>& notesProjectId,
                                     const std::optional<std::string>& resolveProjectName,
                                     const std::optional<ResolveWorkspaceTree>& tree)
{
    if (notesProjectId && !notesProjectId->empty()) {
        // Without a tree the id is taken on trust; with one, an id it does not contain falls
        // through to the search by name.
        if (!tree || project(*tree, *notesProjectId)) return notesProjectId;
    }
    if (!resolveProjectName || !tree) return std::nullopt;
    const std::string key = projectNameKey(*resolveProjectName);
    if (key.empty()) return std::nullopt;
    const ResolveTreeProject* found =
        firstProject(*tree, key, [](const ResolveTreeProject& p) { return p.resolve_project_name; });
    // The linked names of the entire tree are tried first, so a link in a later project beats an
    // equal plain name in an earlier one.
    if (!found) found = firstProject(*tree, key, [](const ResolveTreeProject& p) { return std::optional(p.name); });
    if (!found) return std::nullopt;
    return found->id;
}

std::optional<std::string> deliverableId(const std::optional<std::string>& timelineName,
                                         const std::optional<std::string>& projectId,
                                         const std::optional<ResolveWorkspaceTree>& tree)
{
    if (!timelineName || !projectId || !tree) return std::nullopt;
    const std::string target = timelineNameKey(*timelineName);
    if (target.empty()) return std::nullopt;
    const ResolveTreeProject* owner = project(*tree, *projectId);
    if (!owner) return std::nullopt;
    // A linked timeline name must match in full and is returned at once, before any deliverable's
    // own name is considered.
    for (const ResolveTreeDeliverable& deliverable : owner->deliverables)
        if (deliverable.resolve_timeline_name && timelineNameKey(*deliverable.resolve_timeline_name) == target)
            return deliverable.id;
    const ResolveTreeDeliverable* best = nullptr;
    size_t bestLength = 0;
    for (const ResolveTreeDeliverable& deliverable : owner->deliverables) {
        const std::string key = timelineNameKey(deliverable.name);
        // An empty key would otherwise match any target that starts with " v" or " - v".
        if (key.empty()) continue;
        // The key may be followed by a version: "trailer" fits "trailer - v3" and "trailer v3",
        // but not "trailers".
        if (key != target && !startsWith(target, key + " - v") && !startsWith(target, key + " v")) continue;
        const size_t length = Text::graphemeCount(key);
        // The longest key wins: for "trailer v2 v3", "trailer v2" with 10 characters beats
        // "trailer" with 7. On equal length the earlier deliverable stays.
        if (!best || length > bestLength) {
            best = &deliverable;
            bestLength = length;
        }
    }
    if (!best) return std::nullopt;
    return best->id;
}

} // namespace ResolveActivityMapping
