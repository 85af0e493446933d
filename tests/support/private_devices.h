// A child process of a test that writes to devices or standard streams runs where a faulty build
// cannot reach the machine's devices. Run as root, it gets a private mount namespace with a /dev
// of its own (a memory file system holding null, zero and full and the links to its
// descriptors): whatever it creates, renames or removes there is gone when it ends. Run as an
// ordinary user it needs nothing: such a user may not change /dev.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace testing_support {

// Character devices of Linux: major 1, these minors.
inline constexpr unsigned kMemoryDeviceMajor = 1;
struct DeviceNode {
  const char* path;
  unsigned minor;
};
inline constexpr DeviceNode kPrivateDevices[] = {
    {"/dev/null", 3}, {"/dev/zero", 5}, {"/dev/full", 7}};
struct DeviceLink {
  const char* path;
  const char* target;
};
inline constexpr DeviceLink kPrivateDeviceLinks[] = {{"/dev/fd", "/proc/self/fd"},
                                                     {"/dev/stdin", "/proc/self/fd/0"},
                                                     {"/dev/stdout", "/proc/self/fd/1"},
                                                     {"/dev/stderr", "/proc/self/fd/2"}};

// In a forked child, before it opens any device: true when the child's /dev is its own (or it
// runs as an ordinary user), false when a root child could not get one.
inline bool confine_to_private_devices() {
  if (::geteuid() != 0) return true;
  if (::unshare(CLONE_NEWNS) != 0) return false;
  // Mounts made from here on stay in this namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755") != 0) return false;
  for (const DeviceNode& node : kPrivateDevices) {
    if (::mknod(node.path, S_IFCHR | 0666, makedev(kMemoryDeviceMajor, node.minor)) != 0) {
      return false;
    }
    ::chmod(node.path, 0666);  // whatever the umask
  }
  for (const DeviceLink& link : kPrivateDeviceLinks) {
    if (::symlink(link.target, link.path) != 0) return false;
  }
  return true;
}

}  // namespace testing_support
