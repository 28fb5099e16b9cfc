/*
 * Trims, splits, filters, checks and repairs UTF-8 by walking the bytes with one decoder, so these
 * operations agree on where a character ends and on how much of an ill-formed sequence to step
 * over. Lower-casing, grapheme work and normalization convert to ICU's UTF-16 strings first, which
 * turns ill-formed bytes into U+FFFD, and convert back at the end. Comparison hands the UTF-8 to a
 * collator, and folds case itself when there is none. Collators and break iterators belong to one
 * thread, and a null one means that ICU could not make it.
 */
#include "Platform/Formats/Text.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace Text {

namespace {

// One step through UTF-8: a well-formed character, or the maximal ill-formed
// subpart at this position (at least one byte), which counts as one U+FFFD.
struct Step {
    char32_t codePoint;
    // Bytes to advance. It is at least 1 for ill-formed input too, so a loop that adds it to its
    // position comes to an end.
    size_t length;
    bool valid;
};

constexpr char32_t replacementCharacter = 0xFFFD;
constexpr std::string_view replacementUTF8 = "\xEF\xBF\xBD";

// Requires pos < bytes.size(), since the lead byte is read unchecked; later bytes are checked
// against the end. The lead gives the length and the top bits, and each following byte adds six
// more: E2 82 AC starts at 0x2, becomes 0x82, then 0x20AC.
Step decode(std::string_view bytes, size_t pos)
{
    const auto byteAt = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byteAt(pos);
    if (lead < 0x80) return {lead, 1, true};

    // The well-formed ranges of Unicode's table 3-7: the second byte's range depends
    // on the lead, which is what excludes overlongs, surrogates and values past U+10FFFF.
    size_t length = 0;
    char32_t codePoint = 0;
    unsigned char secondLow = 0x80, secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        // Three-byte forms below U+0800 would be overlong, so E0 needs a second byte of at least
        // A0. For ED the cap of 9F keeps out the surrogates from U+D800 on.
        if (lead == 0xE0) secondLow = 0xA0;
        if (lead == 0xED) secondHigh = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0) secondLow = 0x90;
        if (lead == 0xF4) secondHigh = 0x8F;
    } else {
        // A stray continuation byte, C0, C1 or F5 and above can't start a character, so it is
        // stepped over alone.
        return {replacementCharacter, 1, false};
    }

    for (size_t i = 1; i < length; ++i) {
        const unsigned char low = i == 1 ? secondLow : 0x80;
        const unsigned char high = i == 1 ? secondHigh : 0xBF;
        // The offending byte is left out of the length, as it may start the next character: E1 80
        // C2 returns 2, and the next step begins at C2.
        if (pos + i >= bytes.size() || byteAt(pos + i) < low || byteAt(pos + i) > high)
            return {replacementCharacter, i, false};
        codePoint = (codePoint << 6) | (byteAt(pos + i) & 0x3F);
    }
    return {codePoint, length, true};
}

icu::StringPiece toPiece(std::string_view text)
{
    return icu::StringPiece(text.data(), static_cast<int32_t>(text.size()));
}

// Ill-formed bytes become U+FFFD on the way in.
icu::UnicodeString toUnicode(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(toPiece(text));
}

std::string toUTF8(const icu::UnicodeString& text)
{
    std::string result;
    text.toUTF8String(result);
    return result;
}

// Null when ICU reports a failure at any step; made is touched only while status is still a
// success.
std::unique_ptr<icu::Collator> makeCaseInsensitiveCollator(bool numeric)
{
    UErrorCode status = U_ZERO_ERROR;
    // The C and POSIX locales come through as en_US_POSIX, whose collation orders
    // by code point and so keeps case apart; they choose no language, so the root
    // order serves them.
    const icu::Locale& user = icu::Locale::getDefault();
    const icu::Locale& locale = std::string_view(user.getVariant()) == "POSIX" ? icu::Locale::getRoot() : user;
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
    // Secondary strength compares base letters and accents but stops before case, which is a
    // tertiary difference.
    if (U_SUCCESS(status)) made->setStrength(icu::Collator::SECONDARY);
    if (U_SUCCESS(status) && numeric) made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    if (U_FAILURE(status)) made.reset();
    return made;
}

// Collators and break iterators are costly to make and unsafe to share, so each
// thread keeps its own.
icu::Collator* caseInsensitiveCollator()
{
    // Made on the thread's first call. A failure is kept as well, so that thread goes on with the
    // fallback in compareWith().
    thread_local const std::unique_ptr<icu::Collator> collator = makeCaseInsensitiveCollator(false);
    return collator.get();
}

icu::Collator* numericCaseInsensitiveCollator()
{
    thread_local const std::unique_ptr<icu::Collator> collator = makeCaseInsensitiveCollator(true);
    return collator.get();
}

int compareWith(icu::Collator* collator, std::string_view a, std::string_view b)
{
    if (collator) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result = collator->compareUTF8(toPiece(a), toPiece(b), status);
        // UCollationResult is -1, 0 or 1, so the cast already has the sign that callers expect.
        if (U_SUCCESS(status)) return static_cast<int>(result);
    }
    // Without ICU's collation data, folding case keeps the comparison usable.
    return lowercased(a).compare(lowercased(b));
}

// Shared by the grapheme functions on one thread. Each sets its own text before moving the
// iterator, because the position and text left by an earlier call mean nothing to the next.
icu::BreakIterator* characterIterator()
{
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return iterator.get();
}

} // namespace

// Walks forward from the front, then backward from the end. The second walk stops at start, so a
// text of white space alone gives an empty string.
std::string trim(std::string_view text)
{
    // Ill-formed bytes are not white space, so they stay.
    auto isSpace = [](const Step& step) { return step.valid && u_isUWhiteSpace(static_cast<UChar32>(step.codePoint)); };
    size_t start = 0;
    while (start < text.size()) {
        const Step step = decode(text, start);
        if (!isSpace(step)) {
            break;
        }
        start += step.length;
    }
    size_t end = text.size();
    while (end > start) {
        // Step back to the lead byte of the last sequence (at most four bytes).
        size_t lead = end - 1;
        // Continuation bytes look like 10xxxxxx. The limit of four keeps a long run of stray ones
        // from being walked to its beginning.
        while (lead > start && end - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
            --lead;
        }
        const Step step = decode(text, lead);
        // The sequence found must end exactly at end. In "x \x80" the walk back lands on the
        // space, which is one byte long and stops short of the stray byte; without this check both
        // would be removed.
        if (lead + step.length != end || !isSpace(step)) {
            break;
        }
        end = lead;
    }
    return std::string(text.substr(start, end - start));
}

std::vector<std::string> splitAtWhiteSpace(std::string_view text)
{
    std::vector<std::string> pieces;
    size_t pieceStart = 0;
    for (size_t pos = 0; pos < text.size();) {
        const Step step = decode(text, pos);
        if (step.valid && u_isUWhiteSpace(static_cast<UChar32>(step.codePoint))) {
            // Between two white space characters in a row pos equals pieceStart, so no empty piece
            // is added. For "a b" the space at 1 yields "a" and moves pieceStart to 2; "b" is
            // added after the loop.
            if (pos > pieceStart) pieces.emplace_back(text.substr(pieceStart, pos - pieceStart));
            pieceStart = pos + step.length;
        }
        pos += step.length;
    }
    if (text.size() > pieceStart) pieces.emplace_back(text.substr(pieceStart));
    return pieces;
}

std::string lettersAndNumbers(std::string_view text)
{
    std::string kept;
    for (size_t pos = 0; pos < text.size();) {
        const Step step = decode(text, pos);
        if (step.valid && (U_GET_GC_MASK(static_cast<UChar32>(step.codePoint)) & (U_GC_L_MASK | U_GC_N_MASK)))
            kept.append(text.substr(pos, step.length));
        pos += step.length;
    }
    return kept;
}

// The result can differ in length from the input: U+0130 becomes "i" followed by U+0307.
std::string lowercased(std::string_view text)
{
    return toUTF8(toUnicode(text).toLower(icu::Locale::getRoot()));
}

size_t graphemeCount(std::string_view text)
{
    const icu::UnicodeString unicode = toUnicode(text);
    icu::BreakIterator* iterator = characterIterator();
    // Code points are the nearest count without an iterator; a base letter and its combining
    // accent then count as two.
    if (!iterator) return static_cast<size_t>(unicode.countChar32());
    iterator->setText(unicode);
    size_t count = 0;
    // next() returns the end of each cluster and then DONE, so the number of boundaries is the
    // number of clusters, and 0 for empty text.
    for (int32_t boundary = iterator->next(); boundary != icu::BreakIterator::DONE; boundary = iterator->next())
        ++count;
    return count;
}

std::string lastGraphemes(std::string_view text, size_t count)
{
    const icu::UnicodeString unicode = toUnicode(text);
    icu::BreakIterator* iterator = characterIterator();
    if (!iterator) return std::string(text);
    iterator->setText(unicode);
    int32_t start = iterator->last();
    // Offsets are in UTF-16 units. The walk starts behind the last character and ends at offset 0
    // when the text has fewer than count.
    for (size_t taken = 0; taken < count && start > 0; ++taken) {
        start = iterator->previous();
    }
    return toUTF8(unicode.tempSubString(start));
}

std::string firstGraphemes(std::string_view text, size_t count, size_t maxBytes)
{
    const icu::UnicodeString unicode = toUnicode(text);
    icu::BreakIterator* iterator = characterIterator();
    if (!iterator) return std::string(text.substr(0, std::min(count, maxBytes)));
    iterator->setText(unicode);
    int32_t end = 0;
    size_t bytes = 0;
    for (size_t taken = 0; taken < count; ++taken) {
        const int32_t next = iterator->next();
        if (next == icu::BreakIterator::DONE) break;
        // Measures the UTF-8 that will be returned, not the input: an ill-formed byte counts as
        // the three bytes of U+FFFD.
        bytes += toUTF8(unicode.tempSubString(end, next - end)).size();
        if (bytes > maxBytes) break;
        end = next;
    }
    return toUTF8(unicode.tempSubString(0, end));
}

std::string nfc(std::string_view text)
{
    const icu::UnicodeString unicode = toUnicode(text);
    UErrorCode status = U_ZERO_ERROR;
    // The instance belongs to ICU and must not be deleted. If it can't be had, the text comes back
    // unnormalized, but still with ill-formed bytes replaced.
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return toUTF8(unicode);
    icu::UnicodeString normalized = normalizer->normalize(unicode, status);
    return toUTF8(U_SUCCESS(status) ? normalized : unicode);
}

int compareCaseInsensitive(std::string_view a, std::string_view b)
{
    return compareWith(caseInsensitiveCollator(), a, b);
}

// Zero doesn't mean identical text: "A007" and "a7" compare equal here.
int compareLocalizedStandard(std::string_view a, std::string_view b)
{
    return compareWith(numericCaseInsensitiveCollator(), a, b);
}

bool isValidUTF8(std::string_view bytes)
{
    for (size_t pos = 0; pos < bytes.size();) {
        // ASCII needs no decoding, so plain text passes through quickly.
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Step step = decode(bytes, pos);
        if (!step.valid) return false;
        pos += step.length;
    }
    return true;
}

std::string repairUTF8(std::string_view bytes)
{
    std::string result;
    // Only a first guess: a single bad byte grows to three, so the result may need more.
    result.reserve(bytes.size());
    for (size_t pos = 0; pos < bytes.size();) {
        const Step step = decode(bytes, pos);
        if (step.valid)
            result.append(bytes.substr(pos, step.length));
        else
            result.append(replacementUTF8);
        pos += step.length;
    }
    return result;
}

namespace {

// The length of the line break starting at `at`, or 0 when there is none.
size_t lineBreakLength(std::string_view text, size_t at)
{
    switch (static_cast<unsigned char>(text[at])) {
    case '\n':
    case '\v':
    case '\f':
        return 1;
    case '\r':
        return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    case 0xC2: // U+0085 NEL
        // substr() stops at the end of the text, so a sequence cut short there simply doesn't
        // match.
        return text.substr(at, 2) == "\xC2\x85" ? 2 : 0;
    case 0xE2: // U+2028, U+2029
        return text.substr(at, 3) == "\xE2\x80\xA8" || text.substr(at, 3) == "\xE2\x80\xA9" ? 3 : 0;
    default:
        return 0;
    }
}

} // namespace

// The views point into text, whose bytes must outlive them.
std::vector<std::string_view> nonEmptyLines(std::string_view text)
{
    std::vector<std::string_view> result;
    size_t start = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t breakLength = lineBreakLength(text, at);
        if (breakLength == 0) {
            // Going byte by byte is enough: the bytes that lineBreakLength() looks for are ASCII
            // or lead bytes, and none can turn up inside another well-formed character.
            ++at;
            continue;
        }
        if (at > start) result.push_back(text.substr(start, at - start));
        at += breakLength;
        start = at;
    }
    if (start < text.size()) result.push_back(text.substr(start));
    return result;
}

} // namespace Text
