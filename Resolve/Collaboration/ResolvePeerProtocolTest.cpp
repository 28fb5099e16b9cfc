/*
 * Pins the wire format and the helpers around it by comparing whole byte strings written out as
 * hex. Builders such as keepAlive and chat make frames, and takeFrames cuts them back out of a
 * byte buffer that it shortens as it goes. Its three outcomes are kept apart throughout: frames,
 * an empty list when more bytes are needed, and nullopt when the stream is corrupt. The last test
 * covers the version, SysId and listen port rules used when joining.
 */
#include "Resolve/Collaboration/ResolvePeerProtocol.h"

#include "Resolve/Collaboration/ResolvePeerText.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace ResolvePeerProtocol;

std::string hexOf(const Bytes& bytes)
{
    return ResolvePeerText::hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

TEST(ResolvePeerProtocolTest, FramesOnTheWire)
{
    // The second word is the length of the whole frame, header included: 24 header bytes, 8 for
    // the string's length, 2 for "AB" and 8 for the closing number make 42, or 0x2a.
    EXPECT_EQ(hexOf(keepAlive("AB")), "0000000000001f40" "000000000000002a" "0000000000000002"
                                      "0000000000000002" "4142" "0000000000000000");
    EXPECT_EQ(hexOf(encode(MessageType::hello, {})), "0000000000001f40" "0000000000000018" "0000000000000003");
    // A string carries its UTF-8 byte count; -1 is eight FF bytes.
    EXPECT_EQ(hexOf(chat("S", "é")), "0000000000001f40" "0000000000000033" "0000000000000008"
                                     "0000000000000001" "53" "0000000000000002" "c3a9" "0000000000000000");
    const std::string handshakeHex = hexOf(handshake("10.0.0.1", "p", "S", "19.2.16", 49152));
    // The port 49152 is 0xc000 and travels as a full 8-byte number, followed by -1 and 0.
    EXPECT_NE(handshakeHex.find("000000000000c000" "ffffffffffffffff" "0000000000000000"), std::string::npos);
    // 48 hex digits are the 24 header bytes, so the comparison starts at the body.
    EXPECT_EQ(hexOf(markersChanged("seq", 7)).substr(48), "0000000000000001" "0000000000000003" "736571"
                                                          "0000000000000007" "0000000000000000");

    // The join sequence is three frames in one buffer. Taking them must leave the buffer empty, or
    // the leftover bytes would be read as the start of the next frame.
    Bytes join = joinSequence("AB");
    const auto frames = takeFrames(join);
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), 3u);
    EXPECT_EQ((*frames)[0].type, 18u);
    EXPECT_EQ((*frames)[1].type, 2u);
    EXPECT_EQ((*frames)[2], (Frame{3, {}}));
    EXPECT_TRUE(join.empty());
    EXPECT_EQ(messageType(13), MessageType::projectInfo);
    EXPECT_EQ(messageType(99), std::nullopt);
}

TEST(ResolvePeerProtocolTest, SplitsAStreamFedInOddChunks)
{
    Bytes stream;
    std::vector<Frame> sent;
    for (int i = 0; i < 40; ++i) {
        // Chat texts grow from 0 to 273 bytes, so frames of many sizes, an empty string among
        // them, follow one another.
        const Bytes frame = i % 3 == 0 ? chat("SYS", std::string(static_cast<size_t>(i * 7), 'x'))
                                       : i % 3 == 1 ? keepAlive("SYS") : markersChanged("seq-" + std::to_string(i), i);
        stream.insert(stream.end(), frame.begin(), frame.end());
        Bytes copy = frame;
        sent.push_back(takeFrames(copy)->front());
    }
    // The fixed seed repeats the same cuts on each run. Chunks of 1 to 61 bytes can end inside a
    // header, a length or a text.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        Bytes buffer;
        std::vector<Frame> received;
        for (size_t at = 0; at < stream.size();) {
            const size_t chunk = std::min<size_t>(random() % 61 + 1, stream.size() - at);
            buffer.insert(buffer.end(), stream.begin() + static_cast<ptrdiff_t>(at),
                          stream.begin() + static_cast<ptrdiff_t>(at + chunk));
            at += chunk;
            const auto frames = takeFrames(buffer);
            ASSERT_TRUE(frames);
            received.insert(received.end(), frames->begin(), frames->end());
        }
        EXPECT_EQ(received, sent);
        EXPECT_TRUE(buffer.empty());
    }
}

TEST(ResolvePeerProtocolTest, PartialAndCorruptStreams)
{
    // One byte less than a header is not an error, even though these zeros could not begin a valid
    // frame; the bytes stay put until more arrive.
    Bytes short23(23, 0);
    EXPECT_EQ(takeFrames(short23), std::vector<Frame>{});
    EXPECT_EQ(short23.size(), 23u);

    Bytes oneAndABit = keepAlive("AB");
    const Bytes next = keepAlive("CD");
    oneAndABit.insert(oneAndABit.end(), next.begin(), next.begin() + 10);
    EXPECT_EQ(takeFrames(oneAndABit)->size(), 1u);
    EXPECT_EQ(oneAndABit, Bytes(next.begin(), next.begin() + 10));

    const auto withLength = [](uint64_t length) {
        Bytes header = encode(MessageType::hello, {});
        // Overwrites bytes 8 to 15, the length word, highest byte first: a length of 23 leaves
        // seven zeros and puts 0x17 in byte 15.
        for (int i = 0; i < 8; ++i) header[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (56 - 8 * i));
        return header;
    };
    // A frame cannot be shorter than its own 24-byte header, so 23 is corrupt, not incomplete.
    Bytes tooShort = withLength(23);
    EXPECT_EQ(takeFrames(tooShort), std::nullopt);
    Bytes tooLong = withLength(maximumFrameLength + 1);
    EXPECT_EQ(takeFrames(tooLong), std::nullopt);
    // The maximum itself is allowed; only one more is refused.
    Bytes longest = withLength(maximumFrameLength);
    EXPECT_EQ(takeFrames(longest), std::vector<Frame>{}); // waits for the rest
    EXPECT_EQ(longest.size(), 24u);

    Bytes goodThenBad = keepAlive("AB");
    Bytes bad = keepAlive("CD");
    // Spoils the last byte of the first word. The good frame in front is still consumed, so the
    // buffer is left starting at the bad one.
    bad[7] = 0x41;
    goodThenBad.insert(goodThenBad.end(), bad.begin(), bad.end());
    EXPECT_EQ(takeFrames(goodThenBad), std::nullopt);
    EXPECT_EQ(goodThenBad, bad);

    Bytes unknown = encode(MessageType::hello, {});
    // Byte 23 is the low byte of the type. A type without a MessageType is handed on as its number
    // and does not break the stream.
    unknown[23] = 99;
    EXPECT_EQ(takeFrames(unknown)->front().type, 99u);
}

TEST(ResolvePeerProtocolTest, VersionsSysIdsAndListenPorts)
{
    EXPECT_EQ(handshakeVersion("19.2.3"), "19.2.16");
    EXPECT_EQ(handshakeVersion("19.x.2"), "19.2.16");
    EXPECT_EQ(handshakeVersion("19..+2"), "19.2.16");
    EXPECT_EQ(handshakeVersion("19"), std::nullopt);
    EXPECT_EQ(handshakeVersion(""), std::nullopt);

    // The result is a fixed prefix and the last six characters in upper case: "ddeeff" becomes
    // DDEEFF. Five characters are too few, and hyphens are refused, not stripped.
    EXPECT_EQ(peerSysId("00112233445566778899aabbccddeeff"), "B7C4D2DDEEFF");
    EXPECT_EQ(peerSysId("ABCDE"), std::nullopt);
    EXPECT_EQ(peerSysId("12-34-56-78"), std::nullopt);
    EXPECT_EQ(peerSysId("abcdef"), "B7C4D2ABCDEF");

    const Bytes blob = fieldsBlob(49152);
    ASSERT_EQ(blob.size(), 47u);
    // 47 bytes are 94 hex digits, so position 86 leaves the last four bytes, the port.
    EXPECT_EQ(hexOf(blob).substr(86), "0000c000");
    EXPECT_EQ(listenPort(hexOf(blob)), 49152);
    EXPECT_EQ(listenPort("\\x" + hexOf(blob)), 49152);
    std::string upper = hexOf(blob);
    for (char& c : upper) c = static_cast<char>(toupper(c));
    EXPECT_EQ(listenPort(upper), 49152);
    EXPECT_EQ(listenPort(hexOf(fieldsBlob(0))), std::nullopt);
    EXPECT_EQ(listenPort(hexOf(fieldsBlob(65536))), std::nullopt);
    EXPECT_EQ(listenPort("0000c000"), std::nullopt); // no key
    // The sign keeps the field at eight characters, so only a strict digit check can reject it.
    std::string signedPort = hexOf(blob);
    signedPort.replace(signedPort.size() - 8, 8, "+000c000");
    EXPECT_EQ(listenPort(signedPort), std::nullopt);
}

} // namespace
