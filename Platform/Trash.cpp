/*
 * Passes the paths to GIO one by one and returns the first failure as text; items trashed before
 * it stay trashed.
 */
#include "Platform/Trash.h"

#include <gio/gio.h>

namespace Trash {

std::optional<std::string> moveToTrash(const std::vector<std::string>& paths)
{
    for (const auto& path : paths) {
        GFile* file = g_file_new_for_path(path.c_str());
        GError* error = nullptr;
        const bool trashed = g_file_trash(file, nullptr, &error);
        g_object_unref(file);
        if (!trashed) {
            // Copied into a string because g_clear_error frees the GError's own text.
            std::string message = error ? error->message : "the item could not be moved to the Trash";
            g_clear_error(&error);
            return message;
        }
    }
    return std::nullopt;
}

} // namespace Trash
