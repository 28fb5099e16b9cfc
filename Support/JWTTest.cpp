#include "Support/JWT.h"

#include "Platform/Formats/JsonRead.h"
#include "Platform/Process/Clock.h"
#include "Platform/Process/Subprocess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Json = nlohmann::json;

constexpr double expiry = 2000000000;

// Tokens made by PyJWT (Debian's python3-jwt, hence the system interpreter), signed
// with HS256 as a server would, plus broken ones built from their pieces.
const char* const makeTokens = R"(
import json, jwt
from jwt.api_jws import encode as sign
secret = "orvo-test-secret"
def make(claims, key=secret):
    return jwt.encode(claims, key, algorithm="HS256")
full = make({"sub": "user-42", "iat": 1999996400, "exp": 2000000000, "role": "editor", "seats": 3})
header, body, signature = full.split(".")
print(json.dumps({
    "full": full,
    "ahead": make({"sub": "user-42", "exp": 2000000030}),
    "noExp": make({"sub": "user-42"}),
    "otherKey": make({"sub": "intruder", "exp": 4000000000}, "not-the-secret"),
    "array": sign(b"[1,2]", secret, algorithm="HS256"),
    "text": sign(b'"text"', secret, algorithm="HS256"),
    "garbage": ".".join([header, "!!not*base64!!", signature]),
    "onePiece": body,
    "twoPieces": header + "." + body,
    "fourPieces": full + ".extra",
}))
)";

TEST(JWT, ReadsTokensMadeByPyJWT)
{
    const auto made = Subprocess::run({"/usr/bin/python3", "-c", makeTokens});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    const auto tokens = JsonRead::parseObject(made.out);
    ASSERT_TRUE(tokens) << made.out;
    const auto token = [&](const char* name) { return tokens->at(name).get<std::string>(); };
    const Clock::Override now([] { return Clock::fromSecondsSince1970(expiry); });

    const auto claims = JWT::payload(token("full"));
    ASSERT_TRUE(claims);
    EXPECT_EQ(*claims, Json::parse(R"({"sub":"user-42","iat":1999996400,"exp":2000000000,"role":"editor","seats":3})"));
    EXPECT_EQ(JWT::claim("sub", token("full")), "user-42");
    EXPECT_EQ(JWT::claim("role", token("full")), "editor");
    EXPECT_EQ(JWT::claim("seats", token("full")), std::nullopt); // a number, not a text
    EXPECT_EQ(JWT::claim("aud", token("full")), std::nullopt);
    EXPECT_EQ(JWT::expiresAt(token("full")), expiry);
    EXPECT_TRUE(JWT::isExpired(token("full"))); // expiry equal to now

    EXPECT_FALSE(JWT::isExpired(token("ahead")));
    EXPECT_FALSE(JWT::isExpired(token("ahead"), 29));
    EXPECT_TRUE(JWT::isExpired(token("ahead"), 60));
    EXPECT_EQ(JWT::expiresAt(token("noExp")), std::nullopt);
    EXPECT_FALSE(JWT::isExpired(token("noExp"), 1e12));

    // Nothing is verified: a token signed with any key reads the same, which is why
    // its claims are only ever a hint.
    EXPECT_EQ(JWT::claim("sub", token("otherKey")), "intruder");

    // Only the second non-empty piece counts; the signature is never looked at.
    EXPECT_EQ(JWT::payload(token("twoPieces")), claims);
    EXPECT_EQ(JWT::payload(token("fourPieces")), claims);

    for (const char* name : {"array", "text", "garbage", "onePiece"}) {
        EXPECT_EQ(JWT::payload(token(name)), std::nullopt) << name;
        EXPECT_EQ(JWT::claim("sub", token(name)), std::nullopt) << name;
        EXPECT_EQ(JWT::expiresAt(token(name)), std::nullopt) << name;
        EXPECT_FALSE(JWT::isExpired(token(name), 1e12)) << name;
    }
}

TEST(JWT, DecodesThePayloadPiece)
{
    struct Case {
        std::string token;
        std::optional<Json> payload;
    };
    const Json a = {{"a", 1}};
    const Json symbols = {{"s", "<<?\?>>"}}; // "?\?>" keeps the compiler from seeing a trigraph
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"eyJhIjoxfQ", std::nullopt},   // no dot
        {"eyJhIjoxfQ.", std::nullopt},  // one non-empty piece
        {".eyJhIjoxfQ", std::nullopt},
        {"h.eyJhIjoxfQ", a},            // 2 over a multiple of 4: "==" appended
        {"h.eyJhYiI6MX0.s", Json{{"ab", 1}}},  // 3 over: "=" appended
        {"h.eyJhYmMiOjF9.s", Json{{"abc", 1}}}, // no padding needed
        {"h.eyJhIjoxfQ==.s", a},        // padding already there
        {"h.eyJhYmMiOjF9A.s", std::nullopt},    // 1 over a multiple of 4 cannot be base64
        {"h.eyJzIjoiPDw_Pz4-In0.s", symbols},   // base64url ...
        {"h.eyJzIjoiPDw/Pz4+In0=.s", symbols},  // ... and its standard base64 form
        {"h..eyJhIjoxfQ", a},           // an empty middle piece: the next one is read
        {"h..c2ln", std::nullopt},      // ... normally a signature, which is no JSON
        {"h.eyJhIjox fQ.s", std::nullopt},      // white space inside
        {"h.WzEsMl0.s", std::nullopt},  // [1,2]
        {"h.InRleHQi.s", std::nullopt}, // "text"
        {"h.eyJhIjoi_yJ9.s", std::nullopt},     // {"a":"<0xff>"}: not UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JWT::payload(c.token), c.payload) << '"' << c.token << '"';
    }
}

TEST(JWT, ReadsClaimValuesAsNumbers)
{
    struct Case {
        Json value;
        std::optional<double> number;
    };
    const std::vector<Case> cases = {
        {1700000000, 1700000000.0},
        {-3, -3.0},
        {1.5, 1.5},
        {true, 1.0},
        {false, 0.0},
        {"1700000000", 1700000000.0},
        {"1.7e9", 1.7e9},
        {"-2.5", -2.5},
        {"", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"12abc", std::nullopt},
        {"1,5", std::nullopt},
        {nullptr, std::nullopt},
        {Json::array({1}), std::nullopt},
        {Json::object(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JWT::number(&c.value), c.number) << c.value.dump();
    }
    EXPECT_EQ(JWT::number(nullptr), std::nullopt);

    const Clock::Override now([] { return Clock::fromSecondsSince1970(expiry); });
    // {"exp":"1700000000"} counts as that number; {"exp":true} as 1; "nan" never expires.
    EXPECT_EQ(JWT::expiresAt("h.eyJleHAiOiIxNzAwMDAwMDAwIn0.s"), 1700000000.0);
    EXPECT_TRUE(JWT::isExpired("h.eyJleHAiOiIxNzAwMDAwMDAwIn0.s"));
    EXPECT_EQ(JWT::expiresAt("h.eyJleHAiOnRydWV9.s"), 1.0);
    const Json notANumber = "nan";
    EXPECT_TRUE(std::isnan(JWT::number(&notANumber).value_or(0)));
    EXPECT_FALSE(JWT::isExpired("h.eyJleHAiOiJuYW4ifQ.s", 1e12)); // {"exp":"nan"}
}

} // namespace
