// What the collaboration peer receives: the byte stream it splits into frames, the
// replies of its SQL scripts, and the small texts it reads from them (SysId tokens,
// hex, the FieldsBlob's port, the application's version). The first byte picks the
// reader, the rest is what arrived.

#include "Resolve/Collaboration/ResolvePeerProtocol.h"
#include "Resolve/Collaboration/ResolveStavraPeerSQL.h"
#include "fuzz/FuzzInput.h"

#include <string_view>

namespace {

constexpr std::string_view localSysId = "0A1B2C3D4E5F";

void frames(std::string_view bytes)
{
    // In two arrivals, so a frame can straddle them as it does on a socket.
    ResolvePeerProtocol::Bytes buffer;
    const size_t half = bytes.size() / 2;
    for (const auto part : {bytes.substr(0, half), bytes.substr(half)}) {
        buffer.insert(buffer.end(), part.begin(), part.end());
        if (!ResolvePeerProtocol::takeFrames(buffer)) return;
    }
}

void find(std::string_view reply) { ResolveStavraPeerSQL::parseFind(reply, localSysId, 1.7e9, 600); }

void poll(std::string_view reply)
{
    const auto polled = ResolveStavraPeerSQL::parsePoll(reply);
    ResolveStavraPeerSQL::delivery(polled.events, polled.startAfter, true);
    ResolveStavraPeerSQL::delivery(polled.events, std::nullopt, false);
}

void texts(std::string_view text)
{
    ResolveStavraPeerSQL::token(localSysId, text);
    ResolveStavraPeerSQL::unhex(text);
    ResolvePeerProtocol::listenPort(text);
    ResolvePeerProtocol::handshakeVersion(text);
    ResolvePeerProtocol::peerSysId(text);
}

using Reader = void (*)(std::string_view);
constexpr Reader readers[] = {frames, find, poll, texts};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    readers[data[0] % std::size(readers)](FuzzInput::text(data + 1, size - 1));
    return 0;
}
