// Notifications shown to the user by the desktop's notification server
// (org.freedesktop.Notifications on the session bus).
#pragma once

#include <string>
#include <string_view>

namespace UserNotifications {

// The body with "&", "<" and ">" escaped, since servers read it as markup.
std::string escapedBody(std::string_view body);

// Shows the notification with the default sound. Without a session bus or a
// notification server it is dropped quietly; false then.
bool show(const std::string& title, const std::string& body);

} // namespace UserNotifications
