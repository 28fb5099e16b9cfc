/*
 * Turns messages into frames and a received byte stream back into frames, and handles the version
 * text, SysId and FieldsBlob that go with them. Outgoing messages all pass through appendFrame,
 * which writes magic, total length and type before the fields, with numbers in big-endian order.
 * takeFrames undoes only this framing and leaves bodies as raw bytes. Nothing is kept between
 * calls here; a partial frame waits in the caller's buffer.
 */
#include "Resolve/Collaboration/ResolvePeerProtocol.h"

#include "Platform/Formats/DecimalText.h"
#include "Resolve/Collaboration/ResolvePeerText.h"

#include <algorithm>
#include <charconv>

namespace ResolvePeerProtocol {

namespace {

void appendU64(Bytes& bytes, uint64_t value)
{
    // Highest byte first: the magic 8000 ends in 1F 40 after six zero bytes.
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

void appendU32(Bytes& bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// Callers guarantee the eight bytes exist.
uint64_t readU64(const Bytes& bytes, size_t at)
{
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i) value = value << 8 | bytes[at + i];
    return value;
}

void appendFrame(Bytes& out, MessageType type, const std::vector<Field>& fields)
{
    // The body is built first because its size goes into the header ahead of it. A keepAlive for a
    // 12-character SysId has 8 + 12 + 8 = 28 body bytes, so its length field says 52, header
    // included.
    Bytes body;
    for (const Field& field : fields) {
        if (const auto* text = std::get_if<std::string>(&field)) {
            appendU64(body, text->size());
            body.insert(body.end(), text->begin(), text->end());
        } else {
            // The cast keeps the two's complement bits, so -1 goes out as eight FF bytes.
            appendU64(body, static_cast<uint64_t>(std::get<int64_t>(field)));
        }
    }
    appendU64(out, magic);
    appendU64(out, headerLength + body.size());
    appendU64(out, static_cast<uint64_t>(type));
    out.insert(out.end(), body.begin(), body.end());
}

constexpr char16_t listenPortKey[] = u"TcpListenPort";
// The big-endian UTF-16 bytes of listenPortKey as hex, to be changed together with it. Lower case,
// because listenPort lowers its input before searching.
constexpr std::string_view listenPortKeyHex = "005400630070004c0069007300740065006e0050006f00720074";

} // namespace

std::optional<MessageType> messageType(uint64_t rawValue)
{
    switch (rawValue) {
    // Must list the same values as MessageType; one added only to the enum would come back as
    // nothing.
    case 1: case 2: case 3: case 8: case 13: case 14: case 18:
        return static_cast<MessageType>(rawValue);
    default:
        return std::nullopt;
    }
}

Bytes encode(MessageType type, const std::vector<Field>& fields)
{
    Bytes frame;
    appendFrame(frame, type, fields);
    return frame;
}

Bytes handshake(std::string_view senderAddress, std::string_view projectId, std::string_view sysId,
                std::string_view version, int64_t listenPort)
{
    return encode(MessageType::handshake, {std::string(senderAddress), std::string(projectId), std::string(sysId),
                                           std::string(version), listenPort, int64_t{-1}, int64_t{0}});
}

Bytes joinSequence(std::string_view sysId)
{
    Bytes frames;
    appendFrame(frames, MessageType::locks, {std::string(sysId), int64_t{0}});
    appendFrame(frames, MessageType::keepAlive, {std::string(sysId), int64_t{0}});
    appendFrame(frames, MessageType::hello, {});
    return frames;
}

Bytes keepAlive(std::string_view sysId)
{
    return encode(MessageType::keepAlive, {std::string(sysId), int64_t{0}});
}

Bytes chat(std::string_view sysId, std::string_view text)
{
    return encode(MessageType::chat, {std::string(sysId), std::string(text), int64_t{0}});
}

Bytes markersChanged(std::string_view sequenceId, int64_t savedTime)
{
    return encode(MessageType::markersChanged, {int64_t{1}, std::string(sequenceId), savedTime, int64_t{0}});
}

std::optional<std::vector<Frame>> takeFrames(Bytes& buffer)
{
    std::vector<Frame> frames;
    size_t offset = 0;
    std::optional<std::vector<Frame>> result;
    while (true) {
        // Offset never passes the end, so the subtraction cannot wrap. An empty buffer gives an
        // empty list, not a failure.
        if (buffer.size() - offset < headerLength) {
            result = std::move(frames);
            break;
        }
        const uint64_t length = readU64(buffer, offset + 8);
        // Leaves the result unset, which reports corruption. A length below the header would break
        // the slice below, and a length of 0 would never advance; an oversized one is refused
        // before waiting for its bytes.
        if (readU64(buffer, offset) != magic || length < headerLength || length > maximumFrameLength) break;
        if (buffer.size() - offset < length) {
            result = std::move(frames);
            break;
        }
        frames.push_back({readU64(buffer, offset + 16),
                          Bytes(buffer.begin() + static_cast<ptrdiff_t>(offset + headerLength),
                                buffer.begin() + static_cast<ptrdiff_t>(offset + length))});
        offset += length;
    }
    // Frames taken are gone from the buffer whether or not a bad header followed them.
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(offset));
    return result;
}

std::optional<std::string> handshakeVersion(std::string_view appVersion)
{
    std::vector<int64_t> numbers;
    size_t start = 0;
    while (start <= appVersion.size() && numbers.size() < 2) {
        const size_t dot = std::min(appVersion.find('.', start), appVersion.size());
        // Parts that are not numbers are skipped, and the loop stops at two: "19.1.2" gives
        // "19.1.16".
        if (const auto number = DecimalText::signedInteger(appVersion.substr(start, dot - start)))
            numbers.push_back(*number);
        start = dot + 1;
    }
    if (numbers.size() < 2) return std::nullopt;
    return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(protocolRevision);
}

std::optional<std::string> peerSysId(std::string_view localSysId)
{
    std::string kept;
    for (const char c : localSysId) {
        const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if ((upper >= '0' && upper <= '9') || (upper >= 'A' && upper <= 'F')) kept += upper;
    }
    // Every byte of the input must have been a hex digit; a multi-byte character never is.
    if (kept.size() <= 5 || kept.size() != localSysId.size()) return std::nullopt;
    // At least six digits are certain here, so the start of the substring cannot wrap.
    return "B7C4D2" + kept.substr(kept.size() - 6);
}

Bytes fieldsBlob(int64_t listenPort)
{
    Bytes blob;
    appendU32(blob, 1);
    appendU32(blob, 1);
    // The key's length in bytes without its terminator: 13 characters make 26. The whole record is
    // 12 + 26 + 4 + 1 + 4 = 47 bytes.
    appendU32(blob, (std::size(listenPortKey) - 1) * 2);
    for (const char16_t c : std::u16string_view(listenPortKey)) {
        blob.push_back(static_cast<uint8_t>(c >> 8));
        blob.push_back(static_cast<uint8_t>(c));
    }
    appendU32(blob, 2);
    blob.push_back(0);
    appendU32(blob, static_cast<uint32_t>(listenPort));
    return blob;
}

std::optional<int> listenPort(std::string_view fieldsBlobHex)
{
    std::string_view text = fieldsBlobHex;
    if (text.substr(0, 2) == "\\x") text.remove_prefix(2);
    if (text.size() < 8) return std::nullopt;
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lowered.find(listenPortKeyHex) == std::string::npos) return std::nullopt;
    // The last four bytes, where fieldsBlob puts the port; 49152 reads as "0000c000".
    const std::string_view digits = std::string_view(lowered).substr(lowered.size() - 8);
    // Checked up front because from_chars would stop at a bad character and keep the digits before
    // it. Eight hex digits always fit 32 bits, so overflow cannot occur.
    if (digits.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
    uint32_t port = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), port, 16);
    if (port == 0 || port > 65535) return std::nullopt;
    return static_cast<int>(port);
}

} // namespace ResolvePeerProtocol
