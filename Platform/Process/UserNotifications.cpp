/*
 * Sends one Notify call over a session bus connection opened for that call alone, with the body
 * escaped and the title passed as it is.
 */
#include "Platform/Process/UserNotifications.h"

#include <systemd/sd-bus.h>

namespace UserNotifications {

std::string escapedBody(std::string_view body)
{
    std::string escaped;
    escaped.reserve(body.size());
    // One pass over the original characters, so an inserted "&" is not escaped again: "<" gives
    // "&lt;", never "&amp;lt;".
    for (const char c : body) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

bool show(const std::string& title, const std::string& body)
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return false;
    }
    // In the arguments below, 0 and 1 count the actions and the hints; the one hint follows as
    // key, variant type and value.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    const int result = sd_bus_call_method(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", "Notify", &error, &reply, "susssasa{sv}i",
                                          "Orvo", 0u, "", title.c_str(), escapedBody(body).c_str(), 0, 1,
                                          "sound-name", "s", "message-new-instant", -1);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return result >= 0;
}

} // namespace UserNotifications
