// What udev, sysfs and libblkid say about a block device: its file system's UUID and,
// for a loop device, the image file behind it.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

namespace BlockDevices {

// The UUID udev published for the device: the name of the link in the by-uuid folder
// that points at the device path, or at a block device with that device number.
std::optional<std::string> uuidFromLinks(const std::string& byUUIDFolder, const std::string& device,
                                         dev_t number);

// The UUID libblkid reads from the file system on the device or image file, as it
// reports it; nothing without read access or without a UUID.
std::optional<std::string> probeUUID(const std::string& device);

// The backing file of a loop device ("/dev/loop3", or its partition "/dev/loop3p1") as
// <sysBlock>/loop3/loop/backing_file reports it; nothing for other devices.
std::optional<std::string> loopBackingFile(const std::string& sysBlockFolder, const std::string& device);

} // namespace BlockDevices
