// The wire of DaVinci Resolve's live collaboration, as the product's peer speaks it:
// frames built and split from a byte stream, the handshake's version text, the peer's
// own SysId and the FieldsBlob that advertises a listen port. Pure functions; the
// caller carries the TCP link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ResolvePeerProtocol {

using Bytes = std::vector<uint8_t>;

inline constexpr uint64_t magic = 8000;
inline constexpr size_t headerLength = 24;
inline constexpr int protocolRevision = 16;
// The longest frame a receiver accepts; a longer length field means a corrupt stream.
inline constexpr uint64_t maximumFrameLength = 64 * 1024 * 1024;

enum class MessageType : uint64_t {
    handshake = 1,
    keepAlive = 2,
    hello = 3,
    chat = 8,
    projectInfo = 13,
    markersChanged = 14,
    locks = 18,
};

// Nothing for a raw value that names no message type.
std::optional<MessageType> messageType(uint64_t rawValue);

// One element of a frame body: a UTF-8 string with its byte count, or a signed 64-bit integer.
using Field = std::variant<std::string, int64_t>;

// One received frame; its type is kept as received, known or not.
struct Frame {
    uint64_t type = 0;
    Bytes body;

    bool operator==(const Frame&) const = default;
};

Bytes encode(MessageType type, const std::vector<Field>& fields);

Bytes handshake(std::string_view senderAddress, std::string_view projectId, std::string_view sysId,
                std::string_view version, int64_t listenPort);
// A locks, a keepAlive and a bare hello frame, in one buffer.
Bytes joinSequence(std::string_view sysId);
Bytes keepAlive(std::string_view sysId);
Bytes chat(std::string_view sysId, std::string_view text);
Bytes markersChanged(std::string_view sequenceId, int64_t savedTime);

// Takes the complete frames off the front of a receive buffer, leaving a partial frame
// there for the next call. Nothing when the stream is corrupt (a wrong magic, a length
// below the header or above maximumFrameLength); frames taken before the bad header are
// gone from the buffer then too.
std::optional<std::vector<Frame>> takeFrames(Bytes& buffer);

// "<major>.<minor>.16" from the first two numeric parts of the application's version;
// nothing with fewer than two.
std::optional<std::string> handshakeVersion(std::string_view appVersion);

// "B7C4D2" and the last six hex digits of the local SysId, upper-cased; nothing unless
// the SysId is more than five characters, all of them hex digits.
std::optional<std::string> peerSysId(std::string_view localSysId);

// The 47-byte FieldsBlob record carrying the key TcpListenPort and the port.
Bytes fieldsBlob(int64_t listenPort);
// The port from the hex text of a FieldsBlob (with or without PostgreSQL's "\x"): the
// last eight hex digits, once the key is seen; nothing outside 1...65535.
std::optional<int> listenPort(std::string_view fieldsBlobHex);

} // namespace ResolvePeerProtocol
