#include "Resolve/CloudLibrary/ResolveCloudConnection.h"

#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"

bool ResolveCloudConnection::sameSettings(const ResolveCloudConnection& other) const
{
    ResolveCloudConnection restamped = other;
    restamped.updatedAt = updatedAt;
    return restamped == *this;
}

bool ResolveCloudConnection::usesClientCertificate() const { return !clientP12Base64.empty(); }

nlohmann::json ResolveCloudConnection::toJson() const
{
    nlohmann::json object = {
        {"workspaceId", workspaceId},
        {"host", host},
        {"port", port},
        {"libraryName", libraryName},
        {"dbUser", dbUser},
        {"dbPassword", dbPassword},
        {"clientP12Base64", clientP12Base64},
        {"clientP12Password", clientP12Password},
        {"serverCaPem", serverCaPem},
        {"updatedAt", updatedAt},
    };
    JsonWriter::setIfPresent(object, "sessionUserId", sessionUserId);
    return object;
}

std::optional<ResolveCloudConnection> ResolveCloudConnection::fromJson(const nlohmann::json& object)
{
    using namespace JsonRead;
    try {
        auto workspaceId = string(object, "workspaceId");
        auto host = string(object, "host");
        const auto port = integer(object, "port");
        auto libraryName = string(object, "libraryName");
        auto dbUser = string(object, "dbUser");
        auto dbPassword = string(object, "dbPassword");
        auto clientP12Base64 = string(object, "clientP12Base64");
        auto clientP12Password = string(object, "clientP12Password");
        auto serverCaPem = string(object, "serverCaPem");
        auto sessionUserId = string(object, "sessionUserId");
        auto updatedAt = string(object, "updatedAt");
        if (!workspaceId || !host || !port || !libraryName || !dbUser || !dbPassword || !clientP12Base64
            || !clientP12Password || !serverCaPem || !updatedAt)
            return std::nullopt;
        return ResolveCloudConnection{
            std::move(*workspaceId),
            std::move(*host),
            *port,
            std::move(*libraryName),
            std::move(*dbUser),
            std::move(*dbPassword),
            std::move(*clientP12Base64),
            std::move(*clientP12Password),
            std::move(*serverCaPem),
            std::move(sessionUserId),
            std::move(*updatedAt),
        };
    } catch (const TypeMismatch&) {
        return std::nullopt;
    }
}
