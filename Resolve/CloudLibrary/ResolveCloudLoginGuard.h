// Checks on a cloud-library login, all pure: whether a host and a login name can
// belong together, whether an error message means the login itself was refused, and
// the login fingerprint that names a login without holding its password.
#pragma once

#include "Resolve/CloudLibrary/ResolveCloudConnection.h"

#include <optional>
#include <string>
#include <string_view>

namespace ResolveCloudLoginGuard {

// How long a login block lasts, in seconds; the main application applies it when it
// writes a block.
inline constexpr double blockDuration = 900;

// A message for the user when the login name cannot work with the host (compared in
// lower case): the service's direct host wants the plain role name, its pooler wants
// "<role>.<project ref>". Absent otherwise, and for hosts of other services.
std::optional<std::string> pairingProblem(std::string_view host, std::string_view user);

// True when the server's or driver's message (any letter case) says that the password
// or the role was refused, as opposed to a network or server failure.
bool isLoginRejection(std::string_view message);

// Lower-case hexadecimal SHA-256 of the lower-cased host, the port in decimal, the
// user and the password, joined by line feeds. The main application computes the same
// text, so the form must not change; the hash is unsalted, which is why the files that
// hold it are owner-only.
std::string fingerprint(const ResolveCloudConnection& connection);

} // namespace ResolveCloudLoginGuard
