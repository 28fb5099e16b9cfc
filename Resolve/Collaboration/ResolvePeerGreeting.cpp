/*
 * Composes the peer's chat announcement in one of three wordings: no workspace tree, a tree
 * without a matching project, or a linked project with its client and deliverables. The Resolve
 * name is first matched to a project id, and that id is then looked up for the project and its
 * client.
 */
#include "Resolve/Collaboration/ResolvePeerGreeting.h"

#include "Resolve/Collaboration/ResolveActivityMapping.h"

namespace ResolvePeerGreeting {

namespace {

std::string inQuotes(std::string_view text)
{
    return "\u201C" + std::string(text) + "\u201D";
}

std::string deliverablePhrase(const ResolveTreeProject& project)
{
    std::vector<std::string_view> names;
    // The views point into the project's own strings. Unnamed deliverables are left out before
    // counting, so "more" covers named ones only.
    for (const ResolveTreeDeliverable& deliverable : project.deliverables)
        if (!deliverable.name.empty()) names.push_back(deliverable.name);
    if (names.empty()) return "no deliverables yet";
    std::string phrase = "deliverables: ";
    // With six names this lists four and adds "and 2 more"; with exactly four nothing is added.
    const size_t listed = std::min<size_t>(names.size(), 4);
    for (size_t i = 0; i < listed; ++i) {
        if (i > 0) phrase += ", ";
        phrase += names[i];
    }
    if (names.size() > listed) phrase += " and " + std::to_string(names.size() - listed) + " more";
    return phrase;
}

} // namespace

std::optional<std::string> stavraProjectId(std::string_view resolveProjectName,
                                           const std::optional<ResolveWorkspaceTree>& tree)
{
    if (!tree) return std::nullopt;
    // No notes project id is passed, so the match rests on the name alone.
    return ResolveActivityMapping::projectId(std::nullopt, std::string(resolveProjectName), tree);
}

std::string text(std::string_view resolveProjectName, const std::optional<ResolveWorkspaceTree>& tree,
                 const std::optional<std::string>& fallbackWorkspaceName)
{
    const std::string workspace = tree                    ? "workspace " + inQuotes(tree->workspace_name)
                                  : fallbackWorkspaceName ? "workspace " + inQuotes(*fallbackWorkspaceName)
                                                          : "this workspace";
    // Has to return before the code below, which dereferences the tree.
    if (!tree)
        return "STAVRA joined. Couldn\u2019t load " + workspace + " yet, so I don\u2019t know which STAVRA project "
               + inQuotes(resolveProjectName) + " belongs to.";
    const ResolveTreeClient* client = nullptr;
    const auto id = stavraProjectId(resolveProjectName, tree);
    const ResolveTreeProject* project = id ? ResolveActivityMapping::project(*tree, *id, &client) : nullptr;
    if (!project)
        return "STAVRA joined. " + inQuotes(resolveProjectName) + " isn\u2019t linked to a STAVRA project in " + workspace
               + ", so no review comments will arrive here.";
    // The client is read without a null check, which relies on the lookup setting it whenever it
    // returns a project.
    return "STAVRA joined. This project is connected to " + inQuotes(project->name) + " (client " + client->name + ") in "
           + workspace + ". " + deliverablePhrase(*project) + ". I\u2019ll log every marker and timeline I write here.";
}

} // namespace ResolvePeerGreeting
