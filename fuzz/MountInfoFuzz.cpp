// mountinfo text as the kernel lists it, read through libmount, and what the volume code
// asks of each entry it yields.

#include "Platform/Mounts/MountTable.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto table = MountTable::parse(FuzzInput::text(data, size));
    for (const auto& entry : table) {
        MountTable::containing(table, entry.mountPoint);
        MountTable::at(table, entry.mountPoint);
        MountTable::isNetworkFileSystem(entry.fsType);
        MountTable::remountURL(entry, "/nonexistent/sys/block");
    }
    return 0;
}
