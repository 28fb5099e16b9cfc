/*
 * Turns names, versions and paths into file names, timeline names, render names and folders, and
 * reads such names back. Cleaning has a fixed order: code points are filtered first, then white
 * space is folded, and capName shortens what is left. Timeline and render names start from base(),
 * so a name that is written and a name that is later looked for come from the same cleaned text.
 * Comparisons bring both sides to one form before testing them. Render, cache and proxy folders go
 * through joinUnder, which refuses a bad component instead of repairing it. No state is kept
 * between calls; uniqueProxyFileName alone writes to a set, which its caller owns.
 */
#include "Resolve/ProjectRules/ResolvePaths.h"

#include "Platform/Files/Paths.h"
#include "Platform/Formats/DecimalText.h"
#include "Platform/Formats/Text.h"

#include <algorithm>

namespace ResolvePaths {

namespace {

// Counted in UTF-8 bytes, not characters: 64 four-byte characters already exceed it. capName cuts
// to this limit and isValidName refuses what is longer.
constexpr size_t maximumNameBytes = 255;
constexpr std::string_view removedFromFileNames = "\\/:*?\"|";
constexpr std::string_view replacedInSegments = "/\\?%*:|\"<>";
// Every mark starts with a space and ends in a lower-case "v". The space keeps "Spotlight" from
// counting as a version of "Spot"; the small letter is needed because marks are compared with
// lower-cased text.
constexpr std::string_view timelineVersionMark = " \u2014 v";
constexpr std::string_view aliasVersionMarks[] = {" - v", " v"};
// Also serves as the "not a video" answer: renderVersionLabel compares with it to decide whether a
// deliverable's name ends in a video extension.
constexpr std::string_view unknownMimeType = "application/octet-stream";
constexpr std::string_view renderDashes[] = {"\u2010", "\u2011", "\u2012", "\u2013", "\u2014", "\u2015", "\u2212", "-"};

// A control character that is not white space (white space is folded, not dropped):
// NUL and the rest of C0 and C1, DEL.
bool isBadControl(char32_t c)
{
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    const bool whiteSpace = (c >= 0x09 && c <= 0x0D) || c == 0x85;
    return control && !whiteSpace;
}

// Calls visit(code point, its UTF-8 bytes) for each code point of the text, ill-formed
// sequences read as U+FFFD.
template <typename Visit>
void forEachCodePoint(std::string_view text, Visit visit)
{
    // Repairing first is what makes the decoding below sound: in well-formed text the lead byte
    // alone gives the length, and the bytes it announces are present. The repaired copy lives only
    // for this call, so a visitor must not keep the view it is given.
    const std::string valid = Text::repairUTF8(text);
    for (size_t at = 0; at < valid.size();) {
        const unsigned char lead = static_cast<unsigned char>(valid[at]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string_view unit = std::string_view(valid).substr(at, length);
        // The mask keeps the payload bits of the lead byte, one fewer for each extra byte of
        // length. For "é" (C3 A9) the length is 2, the mask 0x1F, and C3 gives 3; the next line
        // then makes 3 << 6 | 0x29 = 0xE9.
        char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (size_t i = 1; i < length; ++i) c = c << 6 | (static_cast<unsigned char>(unit[i]) & 0x3F);
        visit(c, unit);
        at += length;
    }
}

// The text with each code point for which `replacement` gives a text replaced by it.
template <typename Replacement>
std::string replaceCodePoints(std::string_view text, Replacement replacement)
{
    std::string out;
    out.reserve(text.size());
    forEachCodePoint(text, [&](char32_t c, std::string_view unit) {
        // No value keeps the original bytes, while an empty text drops the code point. The
        // replacement must outlive this call's use of it; the callers here return string literals.
        const std::optional<std::string_view> replaced = replacement(c);
        out += replaced ? *replaced : unit;
    });
    return out;
}

// Joining the words again with single spaces drops white space at both ends and turns tabs and
// line breaks inside into a space, which is why isBadControl lets those through.
std::string foldWhiteSpace(std::string_view text)
{
    std::string joined;
    for (const std::string& word : Text::splitAtWhiteSpace(text)) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    return joined;
}

std::string_view trimDots(std::string_view text)
{
    const size_t first = text.find_first_not_of('.');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of('.') - first + 1);
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The extension of a file name with its dot ("" for none or for a leading dot only).
std::string_view extensionOf(std::string_view name)
{
    // The last dot decides, so "a.tar.gz" gives ".gz". A name such as ".mov" has no extension and
    // is all stem.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot);
}

// At most `characters` user-perceived characters and 255 bytes, cut at a character
// boundary; a cut shortens the stem and keeps the extension.
std::string capName(std::string_view name, size_t characters)
{
    const size_t count = Text::graphemeCount(name);
    if (count <= characters && name.size() <= maximumNameBytes) return std::string(name);
    std::string_view extension = extensionOf(name);
    const size_t extensionCharacters = Text::graphemeCount(extension);
    // An ending over 16 bytes is treated as part of the stem and may be cut. The second condition
    // keeps the subtraction below from wrapping round, since these sizes are unsigned.
    if (extension.size() > 16 || extensionCharacters >= characters) extension = {};
    const std::string_view stem = name.substr(0, name.size() - extension.size());
    // Both limits are reduced by what the extension needs. With 200 characters allowed, 300 "x"
    // and ".mov" become 196 "x" and ".mov". With four-byte characters the byte limit bites first:
    // 251 bytes are left for the stem, which is room for 62 of them.
    return Text::firstGraphemes(stem, characters - Text::graphemeCount(extension),
                                maximumNameBytes - extension.size())
           + std::string(extension);
}

// One path component as outside text names it: not empty, not "." or "..", no
// separator or control character, at most 255 bytes.
bool isValidName(std::string_view name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > maximumNameBytes) return false;
    if (name.find('/') != std::string_view::npos || !Text::isValidUTF8(name)) return false;
    bool control = false;
    forEachCodePoint(name, [&](char32_t c, std::string_view) {
        // Stricter than isBadControl: tab and line breaks count here too. A component is checked
        // as it stands, with no folding step afterwards to turn them into spaces.
        control = control || c < 0x20 || (c >= 0x7F && c <= 0x9F);
    });
    return !control;
}

// base joined with the components, or nothing when the result would leave base.
std::optional<std::string> joinUnder(std::string_view base, const std::vector<std::string>& components)
{
    // Each component is tested before it is joined, so a "/" or ".." inside one cannot add or
    // remove a level. The finished path is then compared with the base once more, and one failure
    // anywhere gives no path at all rather than a shortened one.
    std::string path(base);
    for (const std::string& component : components) {
        if (!isValidName(component)) return std::nullopt;
        path = Paths::join(path, component);
    }
    if (!Paths::isAtOrBelow(path, base)) return std::nullopt;
    return path;
}

// The one cleaned form of a deliverable's name that the timeline and render functions share. An
// empty or fully removed name becomes "Render", so "" at version 3 is still a usable timeline
// name.
std::string base(std::string_view deliverableName)
{
    return sanitizeResolveFileName(deliverableName, "Render");
}

// Names are compared as the user reads them: a composed and a decomposed "é" are one
// letter, whichever form the file system or the review service handed over.
std::string comparable(std::string_view text)
{
    return Text::nfc(text);
}

// Composition comes last, so whatever lower-casing yields ends in one form and can be compared
// byte by byte.
std::string lowerTrimmed(std::string_view text)
{
    return comparable(Text::lowercased(Text::trim(text)));
}

// The extension a render file name ends in: letters and digits after the last dot, one
// letter at least. A dot in a deliverable's name ("Spot 1.5", "Spot 1.5 V2") starts no
// extension.
std::string_view renderExtensionOf(std::string_view name)
{
    const std::string_view extension = extensionOf(name);
    bool letter = false;
    // Skipping the dot with min() matters for a name without an extension: substr(1) on an empty
    // view would throw. ".mp4" passes, ".5" has no letter, and ".5 V2" stops at the space.
    for (const char c : extension.substr(std::min<size_t>(1, extension.size()))) {
        const bool isLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!isLetter && !(c >= '0' && c <= '9')) return {};
        letter = letter || isLetter;
    }
    return letter ? extension : std::string_view();
}

// A name as render names are compared: dashes made spaces, lower-cased, white space
// folded, in normalization form C.
std::string normalizeRenderText(std::string text)
{
    // Dashes must go before the folding below: " – " turns into three spaces, which then fold into
    // one, so "Spot – v3" and "Spot v3" come out equal. The search resumes at the replaced place,
    // which now holds a space, so it cannot find the same dash again.
    for (const std::string_view dash : renderDashes)
        for (size_t at = 0; (at = text.find(dash, at)) != std::string::npos;) text.replace(at, dash.size(), " ");
    return comparable(foldWhiteSpace(Text::lowercased(text)));
}

// Trailing slashes are ignored, so "/a/b/" gives "b". The root "/" gives itself, and an empty path
// gives an empty name.
std::string lastPathComponent(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

std::string withoutExtension(std::string_view name)
{
    return std::string(name.substr(0, name.size() - extensionOf(name).size()));
}

// A stable 64-bit hash (FNV-1a), so a source keeps its suffix from run to run.
uint64_t stableHash(std::string_view text)
{
    uint64_t hash = 0xcbf29ce484222325ULL;
    // Reading the bytes as unsigned char keeps those above 0x7F from being sign-extended into the
    // upper bits. The multiplication wraps modulo 2^64, which is defined for unsigned types and
    // part of the hash.
    for (const unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
    return hash;
}

} // namespace

std::string sanitizeResolveFileName(std::string_view name, std::string_view fallback)
{
    const std::string kept = replaceCodePoints(name, [](char32_t c) -> std::optional<std::string_view> {
        // The c < 0x80 test must come before the cast to char. Without it U+012F would be cut down
        // to 0x2F and be taken for "/".
        if (isBadControl(c) || (c < 0x80 && removedFromFileNames.find(static_cast<char>(c)) != std::string_view::npos))
            return "";
        return std::nullopt;
    });
    // Dots are trimmed after white space and nothing trims spaces again, so ". x ." becomes " x ".
    // The fallback is returned as given, without cleaning, so callers must pass a valid name.
    const std::string cleaned = capName(trimDots(foldWhiteSpace(kept)), 200);
    return cleaned.empty() ? std::string(fallback) : cleaned;
}

// Each replaced character gives its own dash, so "<a>%b" becomes "-a--b" and a separator stays
// visible in the name instead of joining the words around it.
std::string sanitizePathSegment(std::string_view segment)
{
    const std::string replaced = replaceCodePoints(segment, [](char32_t c) -> std::optional<std::string_view> {
        if (isBadControl(c) || (c < 0x80 && replacedInSegments.find(static_cast<char>(c)) != std::string_view::npos))
            return "-";
        return std::nullopt;
    });
    const std::string cleaned = capName(foldWhiteSpace(replaced), 120);
    // Trimming is only a test here: "." and ".." become "Untitled", but "..a" is returned with its
    // dots, as it is an ordinary name.
    return trimDots(cleaned).empty() ? "Untitled" : cleaned;
}

std::string deliverableTimelineName(std::string_view deliverableName, int64_t versionNumber)
{
    if (versionNumber < 2) return base(deliverableName);
    return base(deliverableName) + std::string(timelineVersionMark) + std::to_string(versionNumber);
}

// The order carries meaning, because previousDeliverableTimelineName takes the first entry: the
// name deliverableTimelineName would give comes first, the other spellings after it. Versions
// below 2 count as 1 and have four names, the bare one included; later versions have three.
std::vector<std::string> deliverableTimelineAliases(std::string_view deliverableName, int64_t versionNumber)
{
    const std::string name = base(deliverableName);
    const std::string number = std::to_string(versionNumber < 2 ? 1 : versionNumber);
    std::vector<std::string> aliases;
    if (versionNumber < 2) aliases.push_back(name);
    aliases.push_back(name + std::string(timelineVersionMark) + number);
    for (const std::string_view mark : aliasVersionMarks) aliases.push_back(name + std::string(mark) + number);
    return aliases;
}

std::vector<std::string> previousDeliverableTimelineNames(std::string_view deliverableName, int64_t editVersion)
{
    std::vector<std::string> names;
    if (editVersion < 2) return names;
    std::set<std::string> seen;
    const auto add = [&](int64_t version) {
        // The key is made before the alias is moved out, and insert() reports whether it is new,
        // so the first spelling met wins and the list keeps its order.
        for (std::string& alias : deliverableTimelineAliases(deliverableName, version))
            if (seen.insert(lowerTrimmed(alias)).second) names.push_back(std::move(alias));
    };
    // A version number from outside can be huge; the names of older versions than the
    // 1,000 newest are not worth the walk.
    const int64_t oldest = std::max<int64_t>(2, editVersion - 1000);
    for (int64_t version = editVersion - 1; version >= oldest; --version) add(version);
    // Version 1 lies outside the loop, whose lower bound is 2, so the bare name is included
    // however large editVersion is. For version 3 the list is the three names of version 2, then
    // the four of version 1.
    add(1);
    return names;
}

std::optional<std::string> previousDeliverableTimelineName(std::string_view deliverableName, int64_t editVersion)
{
    // The front entry is the generated name of the version just before. For version 2 that is the
    // bare name; for version 1 and below there is none.
    std::vector<std::string> names = previousDeliverableTimelineNames(deliverableName, editVersion);
    if (names.empty()) return std::nullopt;
    return std::move(names.front());
}

// A prefix test, not a parse: whatever follows the "v" is accepted, so "Spot vacation" belongs to
// "Spot" as well as "SPOT - V4". Callers that need an actual version number can't take it from
// this answer.
bool timelineBelongsToDeliverable(std::string_view timelineName, std::string_view deliverableName)
{
    const std::string timeline = lowerTrimmed(timelineName);
    if (timeline.empty()) return false;
    const std::string name = lowerTrimmed(base(deliverableName));
    if (timeline == name) return true;
    if (startsWith(timeline, name + std::string(timelineVersionMark))) return true;
    for (const std::string_view mark : aliasVersionMarks)
        if (startsWith(timeline, name + std::string(mark))) return true;
    return false;
}

std::string preferLocalTimelineName(const std::optional<std::string>& stored, const std::optional<std::string>& actual,
                                    std::string_view deliverableName)
{
    const std::string s = Text::trim(stored.value_or(""));
    const std::string a = Text::trim(actual.value_or(""));
    const std::string d = Text::trim(deliverableName);
    if (s.empty()) return a.empty() ? d : a;
    // A stored name that differs from the deliverable's is taken as a deliberate choice and kept.
    // If it is the same, the actual timeline name wins when it says something else: stored "Spot"
    // with actual "Mine" gives "Mine". Case counts in these comparisons, unlike in
    // timelineBelongsToDeliverable.
    if (comparable(s) != comparable(d)) return s;
    return !a.empty() && comparable(a) != comparable(d) ? a : s;
}

int64_t resolveEditVersion(int64_t stavraVersion, bool)
{
    if (stavraVersion <= 0) return 1;
    // The step stops at 100, the number that render names spell as FINAL: 99 gives 100, while 100
    // and 250 stay as they are. Adding only below 100 also means that no input can overflow.
    return stavraVersion < 100 ? stavraVersion + 1 : stavraVersion;
}

std::string buildRenderOutputName(std::string_view deliverableName, int64_t nextVersion)
{
    return base(deliverableName) + (nextVersion == 100 ? " FINAL" : " V" + std::to_string(nextVersion));
}

std::string normalizeRenderStem(std::string_view fileName)
{
    // The extension is looked for in the last component alone, so a dot in a folder's name is
    // never taken for one. The folders stay in the result: "/r/Spot.mov" gives "/r/spot", which
    // does not match a bare "Spot".
    const size_t slash = fileName.rfind('/');
    const std::string_view lastComponent = fileName.substr(slash == std::string_view::npos ? 0 : slash + 1);
    return normalizeRenderText(std::string(fileName.substr(0, fileName.size() - renderExtensionOf(lastComponent).size())));
}

bool matchesRenderOutputName(std::string_view fileName, const std::optional<std::string>& expected)
{
    if (!expected || expected->empty()) return false;
    // Both sides lose a real extension, so "Spot V3.mxf" matches an expected "Spot V3.mov". A
    // missing or empty expectation matches nothing.
    return normalizeRenderStem(fileName) == normalizeRenderStem(*expected);
}

std::optional<std::string> renderVersionLabel(std::string_view fileName, std::string_view deliverableName)
{
    const std::string f = normalizeRenderStem(fileName);
    // A deliverable named after its video file ("Spot.mov") is that file's stem; any
    // other dot belongs to the name ("Dr.Who", "Acme.com", "Ep.1a", "Spot 1.5").
    const std::string name = base(deliverableName);
    const bool videoFileName = guessVideoMimeType(name) != unknownMimeType;
    const std::string d = normalizeRenderText(videoFileName ? withoutExtension(name) : name);
    // A name made of dashes alone, such as "-", is empty once normalized. Without this return it
    // would match any file whose stem also comes out empty.
    if (d.empty()) return std::nullopt;
    if (f == d) return "V1";
    // The space is required, so "Spot_v3" has no label. For "Spot – v3.mov" the stem is "spot v3",
    // the rest is "v3", and the number 3 gives "V3".
    if (!startsWith(f, d + " ")) return std::nullopt;
    const std::string_view rest = std::string_view(f).substr(d.size() + 1);
    if (rest == "final") return "FINAL";
    if (!startsWith(rest, "v")) return std::nullopt;
    const auto number = DecimalText::signedInteger(rest.substr(1));
    if (!number || *number < 1) return std::nullopt;
    // "Spot FINAL" and "Spot v100" give the same label, matching buildRenderOutputName, which
    // writes 100 as FINAL.
    return *number == 100 ? std::string("FINAL") : "V" + std::to_string(*number);
}

bool looksLikeVersionedRender(std::string_view fileName, std::string_view deliverableName)
{
    return renderVersionLabel(fileName, deliverableName).has_value();
}

std::optional<std::string> buildRenderFolderPath(std::string_view clientName, std::string_view projectName,
                                                 std::string_view deliverableName)
{
    const std::string renders = Paths::join(Paths::join(Paths::homeDirectory(), "Stavra"), "Renders");
    return joinUnder(renders, {sanitizePathSegment(clientName), sanitizePathSegment(projectName),
                               sanitizePathSegment(deliverableName)});
}

// The id and label are refused, not cleaned: cleaning would put "a/b" and "a-b" into the same
// folder.
std::optional<std::string> mediaCacheDir(std::string_view deliverableId, std::string_view versionLabel)
{
    const std::string media = Paths::join(Paths::join(Paths::userDataDirectory(), "STAVRA"), "ResolveMedia");
    return joinUnder(media, {std::string(deliverableId), std::string(versionLabel)});
}

std::string stavraDriveSlug(const std::optional<std::string>& workspaceSlug,
                            const std::optional<std::string>& workspaceName)
{
    const std::string slug = Text::trim(workspaceSlug.value_or(""));
    // The slug is used only if cleaning would leave it unchanged. "../.." would become "..-..", so
    // the workspace name is used instead.
    if (!slug.empty() && sanitizePathSegment(slug) == slug) return Text::lowercased(slug);
    std::string name = Text::lowercased(Text::trim(workspaceName.value_or("")));
    std::string dashed;
    // Words are joined before cleaning, so a lone "/" becomes a dash between two dashes: "Acme
    // Films / NY" gives "acme-films---ny". An empty name comes back from cleaning as "Untitled",
    // which is why the result is lower-cased once more.
    for (const std::string& word : Text::splitAtWhiteSpace(name)) dashed += (dashed.empty() ? "" : "-") + word;
    std::string segment = sanitizePathSegment(dashed);
    std::replace(segment.begin(), segment.end(), ' ', '-');
    return Text::lowercased(segment);
}

std::string stavraDriveVolumeName(std::string_view slug)
{
    // With no workspace name to fall back on, a slug that is empty or not a plain name gives
    // "untitled".
    return "STAVRA Drive - " + stavraDriveSlug(std::string(slug), std::nullopt);
}

std::string stavraDriveMountURL(std::string_view slug)
{
    return Paths::join(Paths::volumesRoot(), stavraDriveVolumeName(slug));
}

// Has the same four parts as stavraDriveProxyURL, which puts them under a root. A change to the
// layout must be made in both, or the relative and full paths of one proxy would no longer agree.
std::string stavraDriveProxyRelativePath(std::string_view client, std::string_view project, std::string_view fileName)
{
    return sanitizePathSegment(client) + "/" + sanitizePathSegment(project) + "/Resources/"
           + sanitizeResolveFileName(fileName, "proxy");
}

std::optional<std::string> stavraDriveProxyURL(std::string_view root, std::string_view client,
                                               std::string_view project, std::string_view fileName)
{
    return joinUnder(root, {sanitizePathSegment(client), sanitizePathSegment(project), "Resources",
                            sanitizeResolveFileName(fileName, "proxy")});
}

std::string stavraResourcesUploadRelativePath(std::string_view fileName)
{
    return sanitizeResolveFileName(fileName, "proxy");
}

std::string normalizedMediaPath(std::string_view path)
{
    return Paths::resolveLinks(Paths::standardize(path));
}

std::optional<std::string> matchEncodedProxy(std::string_view sourcePath,
                                             const std::map<std::string, std::string>& encodedBySource)
{
    // Goes from strict to loose, and the order decides the answer. The exact lookup needs no
    // file-system work; the second pass normalizes each key until one fits, which catches a source
    // reached through a link.
    if (const auto exact = encodedBySource.find(std::string(sourcePath)); exact != encodedBySource.end())
        return exact->second;
    const std::string normalized = normalizedMediaPath(sourcePath);
    for (const auto& [source, proxy] : encodedBySource)
        if (normalizedMediaPath(source) == normalized) return proxy;
    // This last pass looks at the proxy's own file name, not at its source: "/cards/CLIP.mxf"
    // finds "/p/clip.mov" whatever source that proxy is listed under.
    const std::string stem = Text::lowercased(withoutExtension(lastPathComponent(sourcePath)));
    if (stem.empty()) return std::nullopt;
    for (const auto& [source, proxy] : encodedBySource)
        if (Text::lowercased(withoutExtension(lastPathComponent(proxy))) == stem) return proxy;
    return std::nullopt;
}

std::string uniqueProxyFileName(std::string_view sourcePath, std::string_view proxyURL,
                                const std::optional<std::string>& preferredName, std::set<std::string>& used)
{
    // Tests and claims a name in one step, so a returned name is already in the set. Lower-casing
    // makes "Clip.mov" and "clip.mov" collide, as they would on a file system that ignores case.
    const auto take = [&](const std::string& name) { return used.insert(Text::lowercased(name)).second; };

    const std::string proxyName = lastPathComponent(proxyURL);
    const std::string preferred = Text::trim(preferredName.value_or(""));
    const std::string name1 = sanitizeResolveFileName(preferred.empty() ? proxyName : preferred, "proxy");
    if (take(name1)) return name1;

    // From here on the preferred name is left aside and candidates are built from the proxy's file
    // name: first with the source's folder in front, as in "DayB_clip.mov", then with a hash of
    // the whole source path.
    const std::string stem = withoutExtension(proxyName);
    const std::string extension(extensionOf(proxyName));
    const std::string folder = sanitizePathSegment(lastPathComponent(Paths::parent(sourcePath)));
    const std::string name2 = sanitizeResolveFileName(folder + "_" + stem + extension, name1);
    if (take(name2)) return name2;

    // The stem gives way, so the hash and extension always fit the name; a counter after
    // the hash goes on until the name is free.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(stableHash(sourcePath)));
    const std::string hash = std::string(hex).substr(0, 6);
    for (uint64_t count = 1;; ++count) {
        const std::string suffix = "_" + hash + (count > 1 ? "-" + std::to_string(count) : "") + extension;
        const size_t suffixCharacters = Text::graphemeCount(suffix);
        // The suffix is paid for first: "_", six hash digits and ".mov" are 11 characters, which
        // leaves the stem 189 characters and 244 bytes. Otherwise the cleaning below could cut the
        // hash away. Both min() calls keep the unsigned differences from wrapping round.
        const std::string cutStem = Text::firstGraphemes(sanitizeResolveFileName(stem, "proxy"),
                                                         200 - std::min<size_t>(suffixCharacters, 200),
                                                         maximumNameBytes - std::min(suffix.size(), maximumNameBytes));
        const std::string name3 = sanitizeResolveFileName(cutStem + suffix, name1);
        if (take(name3)) return name3;
    }
}

std::string guessVideoMimeType(std::string_view path)
{
    // Taking the last component first keeps a folder such as "a.mov" from lending its extension to
    // a file without one.
    std::string extension(extensionOf(lastPathComponent(path)));
    // Lower-cases ASCII letters only, so the result does not depend on the process's locale.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (extension == ".mov") return "video/quicktime";
    if (extension == ".mp4") return "video/mp4";
    if (extension == ".mxf") return "application/mxf";
    if (extension == ".avi") return "video/x-msvideo";
    return std::string(unknownMimeType);
}

} // namespace ResolvePaths
