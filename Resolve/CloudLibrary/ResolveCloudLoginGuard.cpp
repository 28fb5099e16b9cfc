/*
 * Judges logins by text alone, without opening a connection. Host and user are compared in lower
 * case, and messages are searched for known refusal phrases. The fingerprint hashes the login so
 * that a block can be matched to it later.
 */
#include "Resolve/CloudLibrary/ResolveCloudLoginGuard.h"

#include "Platform/Formats/Sha256.h"
#include "Platform/Formats/Text.h"
#include "Resolve/CloudLibrary/ResolveCloudHosts.h"

namespace ResolveCloudLoginGuard {

std::optional<std::string> pairingProblem(std::string_view hostText, std::string_view userText)
{
    const std::string host = Text::lowercased(hostText);
    const std::string user = Text::lowercased(userText);
    const auto directSuffix = ResolveCloudHosts::directHostSuffix;
    const std::string_view directPrefix = "db.";
    if (host.starts_with(directPrefix) && host.ends_with(directSuffix)) {
        // "db." and the suffix may overlap in a host as short as "db.supabase.co".
        const size_t outside = directPrefix.size() + directSuffix.size();
        // The suffix ".supabase.co" has 12 characters, so outside is 15 and the 14 of
        // "db.supabase.co" stop here; otherwise the unsigned subtraction below would wrap around.
        if (host.size() <= outside) return std::nullopt;
        const std::string reference = host.substr(directPrefix.size(), host.size() - outside);
        // The dot is part of the match: for the reference "abcd", "postgres.abcd" is reported but
        // "postgresabcd" is not.
        if (user.ends_with("." + reference))
            return "The cloud library\u2019s direct host needs the plain role name, not the pooler login \u201c" + user
                 + "\u201d.";
        return std::nullopt;
    }
    if (host.ends_with(ResolveCloudHosts::poolerHostSuffix)) {
        // Any dot passes; the part after it is not checked against a project.
        if (user.find('.') != std::string::npos) return std::nullopt;
        return "The Supabase pooler needs \u201c" + user + ".<project ref>\u201d as the login, not \u201c" + user
             + "\u201d.";
    }
    return std::nullopt;
}

bool isLoginRejection(std::string_view message)
{
    const std::string lowered = Text::lowercased(message);
    // The message is lower-cased before the search, so a phrase added here must be lower case too.
    for (const char* refusal :
         {"password authentication failed", "28p01", "no pg_hba.conf entry", "tenant or user not found"})
        if (lowered.find(refusal) != std::string::npos) return true;
    return false;
}

std::string fingerprint(const ResolveCloudConnection& connection)
{
    // User and password keep their case, since a change of case there makes a different login.
    return Sha256::hexDigest(Text::lowercased(connection.host) + "\n" + std::to_string(connection.port) + "\n"
                             + connection.dbUser + "\n" + connection.dbPassword);
}

} // namespace ResolveCloudLoginGuard
