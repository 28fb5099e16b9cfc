// mountinfo text as the kernel lists it, read through libmount, and what the volume code
// asks of each entry it yields.

#include "Platform/MountTable.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto table = MountTable::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& entry : table) {
        MountTable::containing(table, entry.mountPoint);
        MountTable::at(table, entry.mountPoint);
        MountTable::isNetworkFileSystem(entry.fsType);
        MountTable::remountURL(entry, "/nonexistent/sys/block");
    }
    return 0;
}
