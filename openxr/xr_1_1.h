// What OpenXR 1.1 and the extensions it promoted (XR_KHR_locate_spaces,
// XR_EXT_local_floor, XR_KHR_maintenance1) add, as far as this runtime uses
// it. Debian's OpenXR 1.0.20 headers lack them, so they are declared here
// with the values and records of OpenXR's registry; newer headers that
// declare them themselves take precedence.
#pragma once

#include <openxr/openxr.h>

#ifndef XR_VERSION_1_1
#define XR_VERSION_1_1 1
// Only the patch number comes from the included headers: with 1.0.20 headers this makes 1.1.20.
#define XR_API_VERSION_1_1 XR_MAKE_VERSION(1, 1, XR_VERSION_PATCH(XR_CURRENT_API_VERSION))

// Enums declared in the included header cannot be extended afterwards, so the missing values are
// constants cast to the enum's type. As constexpr they can still be case labels, and inline lets
// many source files include them.
inline constexpr XrResult XR_ERROR_PERMISSION_INSUFFICIENT = XrResult(-1000710000);
inline constexpr XrResult XR_ERROR_EXTENSION_DEPENDENCY_NOT_ENABLED = XrResult(-1000710001);
inline constexpr XrStructureType XR_TYPE_SPACES_LOCATE_INFO = XrStructureType(1000471000);
inline constexpr XrStructureType XR_TYPE_SPACE_LOCATIONS = XrStructureType(1000471001);
inline constexpr XrStructureType XR_TYPE_SPACE_VELOCITIES = XrStructureType(1000471002);
inline constexpr XrReferenceSpaceType XR_REFERENCE_SPACE_TYPE_LOCAL_FLOOR = XrReferenceSpaceType(1000426000);

// Applications fill these records as compiled against their own headers, so the order and types of
// the fields are a binary interface and must not change.
typedef struct XrSpacesLocateInfo {
    XrStructureType type;
    const void* next;
    XrSpace baseSpace;
    XrTime time;
    uint32_t spaceCount;
    const XrSpace* spaces;
} XrSpacesLocateInfo;

typedef struct XrSpaceLocationData {
    XrSpaceLocationFlags locationFlags;
    XrPosef pose;
} XrSpaceLocationData;

// An output record: the caller provides the array and its count. next is not const because further
// output records, such as XrSpaceVelocities, can hang on it to be filled in the same call.
typedef struct XrSpaceLocations {
    XrStructureType type;
    void* next;
    uint32_t locationCount;
    XrSpaceLocationData* locations;
} XrSpaceLocations;

typedef struct XrSpaceVelocityData {
    XrSpaceVelocityFlags velocityFlags;
    XrVector3f linearVelocity;
    XrVector3f angularVelocity;
} XrSpaceVelocityData;

typedef struct XrSpaceVelocities {
    XrStructureType type;
    void* next;
    uint32_t velocityCount;
    XrSpaceVelocityData* velocities;
} XrSpaceVelocities;

typedef XrResult(XRAPI_PTR* PFN_xrLocateSpaces)(XrSession session, const XrSpacesLocateInfo* locateInfo,
                                                 XrSpaceLocations* spaceLocations);
#endif

#ifndef XR_KHR_locate_spaces
// Each extension has its own guard, since headers may declare some of them and not others. The
// aliases build on the 1.1 names, so this block must come after the one above.
#define XR_KHR_locate_spaces 1
#define XR_KHR_locate_spaces_SPEC_VERSION 1
#define XR_KHR_LOCATE_SPACES_EXTENSION_NAME "XR_KHR_locate_spaces"
inline constexpr XrStructureType XR_TYPE_SPACES_LOCATE_INFO_KHR = XR_TYPE_SPACES_LOCATE_INFO;
inline constexpr XrStructureType XR_TYPE_SPACE_LOCATIONS_KHR = XR_TYPE_SPACE_LOCATIONS;
inline constexpr XrStructureType XR_TYPE_SPACE_VELOCITIES_KHR = XR_TYPE_SPACE_VELOCITIES;
typedef XrSpacesLocateInfo XrSpacesLocateInfoKHR;
typedef XrSpaceLocationData XrSpaceLocationDataKHR;
typedef XrSpaceLocations XrSpaceLocationsKHR;
typedef XrSpaceVelocityData XrSpaceVelocityDataKHR;
typedef XrSpaceVelocities XrSpaceVelocitiesKHR;
typedef PFN_xrLocateSpaces PFN_xrLocateSpacesKHR;
#endif

#ifndef XR_EXT_local_floor
// The alias has the same value as the core name, so a switch can list just one of the two.
#define XR_EXT_local_floor 1
#define XR_EXT_local_floor_SPEC_VERSION 1
#define XR_EXT_LOCAL_FLOOR_EXTENSION_NAME "XR_EXT_local_floor"
inline constexpr XrReferenceSpaceType XR_REFERENCE_SPACE_TYPE_LOCAL_FLOOR_EXT = XR_REFERENCE_SPACE_TYPE_LOCAL_FLOOR;
#endif

#ifndef XR_KHR_maintenance1
#define XR_KHR_maintenance1 1
#define XR_KHR_maintenance1_SPEC_VERSION 1
#define XR_KHR_MAINTENANCE1_EXTENSION_NAME "XR_KHR_maintenance1"
inline constexpr XrResult XR_ERROR_EXTENSION_DEPENDENCY_NOT_ENABLED_KHR = XR_ERROR_EXTENSION_DEPENDENCY_NOT_ENABLED;
inline constexpr XrResult XR_ERROR_PERMISSION_INSUFFICIENT_KHR = XR_ERROR_PERMISSION_INSUFFICIENT;
#endif
