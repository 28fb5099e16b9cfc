// The parts of a URL held as text ("smb://user@server/share/clip.mov"); a plain
// absolute path counts as a URL without a scheme.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace URLText {

// "smb" of "smb://server/share"; nothing for a path or malformed text.
std::optional<std::string_view> scheme(std::string_view url);

// The path part: "/share/clip.mov" of the URL above, the text itself for a plain path.
std::string_view path(std::string_view url);

// The URL without "user:password@" in its authority.
std::string withoutUserInfo(std::string_view url);

} // namespace URLText
