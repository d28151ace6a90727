// XR_KHR_convert_timespec_time: XrTime is nanoseconds of CLOCK_MONOTONIC,
// the clock visorTimeSeconds reads, so the conversion is exact.
#include "openxr/entry_points.h"
#include "openxr/handle_table.h"
#include "openxr/runtime_call.h"
#include "openxr/runtime_objects.h"

namespace LVR::OpenXR {

constexpr int64_t NanosecondsPerSecond = 1000000000;

XrResult xrConvertTimespecTimeToTimeKHR(XrInstance instance, const struct timespec* timespecTime, XrTime* time)
{
    return runtimeCall([&] {
        if (!lookup<Instance>(instance))
            return XR_ERROR_HANDLE_INVALID;
        if (!timespecTime || !time)
            return XR_ERROR_VALIDATION_FAILURE;
        // The seconds limit is tested by division so that the multiplication below cannot
        // overflow. INT64_MAX is 9223372036854775807, so 9223372036 seconds pass with up to
        // 854775807 nanoseconds and are refused with 854775808, when the quotient drops to
        // 9223372035.
        if (timespecTime->tv_sec < 0 || timespecTime->tv_nsec < 0 || timespecTime->tv_nsec >= NanosecondsPerSecond ||
            timespecTime->tv_sec > (INT64_MAX - timespecTime->tv_nsec) / NanosecondsPerSecond)
            return XR_ERROR_TIME_INVALID;
        const XrTime converted = XrTime(timespecTime->tv_sec) * NanosecondsPerSecond + timespecTime->tv_nsec;
        // Negative parts were refused above, so this turns away exactly zero, which is not a valid
        // XrTime.
        if (converted <= 0)
            return XR_ERROR_TIME_INVALID;
        *time = converted;
        return XR_SUCCESS;
    });
}

XrResult xrConvertTimeToTimespecTimeKHR(XrInstance instance, XrTime time, struct timespec* timespecTime)
{
    return runtimeCall([&] {
        if (!lookup<Instance>(instance))
            return XR_ERROR_HANDLE_INVALID;
        if (!timespecTime)
            return XR_ERROR_VALIDATION_FAILURE;
        if (time <= 0)
            return XR_ERROR_TIME_INVALID;
        // The time is positive here, so quotient and remainder are both non-negative and tv_nsec
        // stays below one second: 1500000000 gives 1 and 500000000.
        timespecTime->tv_sec = time_t(time / NanosecondsPerSecond);
        timespecTime->tv_nsec = long(time % NanosecondsPerSecond);
        return XR_SUCCESS;
    });
}

} // namespace LVR::OpenXR
