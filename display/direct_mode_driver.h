// The direct-mode video driver: a device that is opened and asked two
// questions through control codes, each answered with 4 bytes.
#pragma once

#include <cstdint>

namespace LVR::Win32 {

// Bit 0 of the answer set: the headset is not driven in direct mode.
constexpr uint32_t DriverControl_Mode = 0x0023E027;
// The answer is the number of displays the driver drives.
constexpr uint32_t DriverControl_DisplayCount = 0x0023E000;

class DirectModeDriver {
public:
    virtual ~DirectModeDriver() = default;
    // Opens the device for reading and writing, closing an earlier open
    // first. False when there is no such device or it cannot be opened.
    virtual bool open() = 0;
    virtual bool isOpen() const = 0;
    // Sends `code` without input; on success `output` holds the answer.
    // False when the device is not open or the call fails.
    virtual bool control(uint32_t code, uint32_t& output) = 0;
};

// The driver's device file (/dev/lvr_video), reached with ioctl. The control
// codes are the ioctl request numbers. The descriptor stays open until the
// object goes or open() is called again.
class DeviceFileDriver : public DirectModeDriver {
public:
    explicit DeviceFileDriver(const char* path = "/dev/lvr_video") : path(path) {}
    ~DeviceFileDriver() override;
    DeviceFileDriver(const DeviceFileDriver&) = delete;
    DeviceFileDriver& operator=(const DeviceFileDriver&) = delete;

    // Only a character device is accepted.
    bool open() override;
    bool isOpen() const override { return descriptor >= 0; }
    bool control(uint32_t code, uint32_t& output) override;

private:
    void close();

    const char* path;
    int descriptor = -1;
};

} // namespace LVR::Win32
