// The cloud-library settings that the main application stores in
// resolve-cloud/connection.json and the forwarder reads: where the hosted PostgreSQL
// service is, the database login and the client certificate. The password, the
// PKCS#12 data and its pass phrase exist only here and in that owner-only file; they
// are never logged, and the suite holds no default or sample value of them.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

struct ResolveCloudConnection {
    std::string workspaceId; // the review-service workspace owning the library
    std::string host;        // the service's pooler or direct host
    int64_t port = 0;
    std::string libraryName; // the project-library database as Resolve names it
    std::string dbUser;
    std::string dbPassword;
    std::string clientP12Base64;   // base64 of a PKCS#12 archive; empty: no client certificate
    std::string clientP12Password; // the archive's pass phrase
    std::string serverCaPem;       // the CA certificates the server must chain to
    std::optional<std::string> sessionUserId; // carried and compared only
    std::string updatedAt; // the writer's stamp, free text; a change of it alone never rewrites the file

    bool operator==(const ResolveCloudConnection&) const = default;
    // Equal but perhaps for updatedAt: the same settings, which call for no rewrite of
    // the file and no restart of the forwarder.
    bool sameSettings(const ResolveCloudConnection& other) const;

    // True for any non-empty clientP12Base64, blanks included.
    bool usesClientCertificate() const;

    // Absent sessionUserId left out.
    nlohmann::json toJson() const;
    // Strict: every field but sessionUserId present with its type (port a whole
    // number); sessionUserId may be missing or null; unknown members are ignored.
    static std::optional<ResolveCloudConnection> fromJson(const nlohmann::json& object);
};
