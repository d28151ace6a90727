/*
 * Keeps one descriptor, -1 while closed: open() sets it only for a character device, and control()
 * fails without it.
 */
#include "display/direct_mode_driver.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LVR::Win32 {

DeviceFileDriver::~DeviceFileDriver() { close(); }

void DeviceFileDriver::close()
{
    if (descriptor >= 0)
        ::close(descriptor);
    // Without this, a later close() could close a descriptor number reused elsewhere in the
    // process.
    descriptor = -1;
}

bool DeviceFileDriver::open()
{
    close();
    int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) {
        ::close(fd);
        return false;
    }
    descriptor = fd;
    return true;
}

bool DeviceFileDriver::control(uint32_t code, uint32_t& output)
{
    if (descriptor < 0)
        return false;
    // Collected in a local so that a failed call leaves the caller's output untouched.
    uint32_t answer = 0;
    int result;
    do {
        result = ioctl(descriptor, code, &answer);
    } while (result < 0 && errno == EINTR);
    if (result < 0)
        return false;
    output = answer;
    return true;
}

} // namespace LVR::Win32
