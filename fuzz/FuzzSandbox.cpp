#include "fuzz/FuzzSandbox.h"

#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <cstdlib>
#include <fstream>

namespace FuzzSandbox {

namespace {

struct Sandbox {
    TemporaryDirectory home;
    ScopedEnvironment environment;

    Sandbox()
    {
        environment.set("HOME", home.path())
            .set("XDG_DATA_HOME", std::nullopt)
            .set("XDG_CONFIG_HOME", std::nullopt)
            .set("ORVO_VOLUMES_ROOT", home / "Volumes")
            .set("ORVO_MCP_EXTRA_ROOTS", std::nullopt);
        Files::createDirectories(home / "Volumes");
    }
};

} // namespace

const std::string& home()
{
    static Sandbox sandbox;
    return sandbox.home.path();
}

void store(const std::string& path, std::string_view bytes)
{
    // A plain write: the sandbox needs no durability, and a synced replacement would
    // cost most of each run.
    Files::createDirectories(Paths::parent(path));
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) {
        std::abort(); // the sandbox itself is broken: no input can be judged
    }
}

} // namespace FuzzSandbox
