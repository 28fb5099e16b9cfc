/*
 * Builds an exFAT file system step by step: private mount namespace, mount folder, image file,
 * loop device, mount. The constructor stops at the first step that fails and leaves the reason in
 * error_ instead of throwing, so a test must check error() first. The destructor takes down the
 * mount and then the loop device.
 */
#include "TestSupport/ExfatMount.h"

#include "Platform/Files/Files.h"
#include "Platform/Process/Subprocess.h"
#include "TestSupport/PrivateMountNamespace.h"

#include <sys/mount.h>
#include <unistd.h>

namespace {

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

} // namespace

std::optional<std::string> ExfatMount::skipReason()
{
    if (geteuid() != 0) return "needs root for a private mount namespace";
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "needs /dev/fuse";
    if (access("/dev/loop-control", R_OK | W_OK) != 0) return "needs loop devices (/dev/loop-control)";
    for (const char* tool : {"/sbin/mount.exfat-fuse", "/sbin/mkfs.exfat", "/sbin/losetup"}) {
        if (access(tool, X_OK) != 0) return std::string("needs ") + tool;
    }
    return std::nullopt;
}

ExfatMount::ExfatMount(const std::string& mountPoint) : mountPoint_(mountPoint)
{
    if (const auto reason = enterPrivateMountNamespace()) {
        error_ = *reason;
        return;
    }
    const std::string image = image_ / "exfat.img";
    // Returns true when the step failed, so that callers can stop; the program's standard error
    // becomes part of the message.
    const auto fail = [this](const std::string& step, const Subprocess::Result& result) {
        if (result.exitStatus != 0) error_ = step + ": " + result.err;
        return result.exitStatus != 0;
    };
    if (!Files::createDirectories(mountPoint_)) {
        error_ = "cannot create " + mountPoint_;
        return;
    }
    if (fail("truncate", Subprocess::run({"truncate", "-s", "64M", image}))
        || fail("mkfs.exfat", Subprocess::run({"/sbin/mkfs.exfat", image}))) {
        return;
    }
    // exfat-fuse run by root asks for a block device.
    const auto loop = Subprocess::run({"/sbin/losetup", "--find", "--show", image});
    if (fail("losetup", loop)) return;
    // losetup prints the device it chose followed by a newline, which must not become part of the
    // path. It is stored before mounting, so the destructor detaches the device even when the
    // mount fails.
    loopDevice_ = trimmed(loop.out);
    if (fail("mount.exfat-fuse", Subprocess::run({"/sbin/mount.exfat-fuse", loopDevice_, mountPoint_}))) return;
}

ExfatMount::~ExfatMount()
{
    // Unmounted before the loop device is detached, since the mount uses it. image_ is destroyed
    // only after this body, so the image outlasts both.
    umount2(mountPoint_.c_str(), MNT_DETACH);
    if (!loopDevice_.empty()) {
        Subprocess::run({"/sbin/losetup", "--detach", loopDevice_});
    }
}
