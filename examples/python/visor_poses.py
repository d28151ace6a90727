#!/usr/bin/env python3
"""Opens the first HMD of the tracking service through liblvr.so's C
interface (ctypes, no compiler needed), prints its descriptor and a few
predicted head poses.

    LVR_LIBRARY=build/liblvr.so python3 examples/python/visor_poses.py [--poses N] [--json]

The library is LVR_LIBRARY when set, else the installed liblvr. Output: one
"key value" line per figure, or with --json one JSON object. Exit code 0, or
1 after a one-line reason on standard error.
"""
import argparse
import ctypes
import ctypes.util
import json
import math
import os
import sys
import time
from ctypes import (POINTER, Structure, c_bool, c_char, c_char_p, c_double, c_float, c_int32, c_size_t, c_uint16,
                    c_uint32, c_void_p)


# The records of include/lvr/visor.h this program uses, field for field: same
# order, same types, nested records and arrays alike; ctypes pads them as the
# C compiler does.
class Vec3f(Structure):
    _fields_ = [("x", c_float), ("y", c_float), ("z", c_float)]


class Quat4f(Structure):  # scalar part last
    _fields_ = [("x", c_float), ("y", c_float), ("z", c_float), ("w", c_float)]


class PixelSize(Structure):
    _fields_ = [("width", c_int32), ("height", c_int32)]


class PixelPoint(Structure):
    _fields_ = [("x", c_int32), ("y", c_int32)]


EyeIndex = c_int32  # 0 left, 1 right


class RigidPose(Structure):
    _fields_ = [("orientation", Quat4f), ("position", Vec3f)]


class MotionState(Structure):
    _fields_ = [
        ("pose", RigidPose),
        ("angularVelocity", Vec3f),
        ("linearVelocity", Vec3f),
        ("angularAcceleration", Vec3f),
        ("linearAcceleration", Vec3f),
        ("sampleTime", c_double),
    ]


class FovTangents(Structure):
    _fields_ = [("up", c_float), ("down", c_float), ("left", c_float), ("right", c_float)]


class FrameTimes(Structure):
    _fields_ = [
        ("frameDeltaSeconds", c_float),
        ("frameStartSeconds", c_double),
        ("warpPointSeconds", c_double),
        ("followingFrameSeconds", c_double),
        ("scanoutMidSeconds", c_double),
        ("eyeScanTimes", c_double * 2),
    ]


class SensorSample(Structure):
    _fields_ = [
        ("accelerometer", Vec3f),
        ("gyroscope", Vec3f),
        ("magnetometer", Vec3f),
        ("temperature", c_float),
        ("sampleTime", c_float),
    ]


class TrackingSnapshot(Structure):
    _fields_ = [
        ("head", MotionState),
        ("trackerPose", RigidPose),
        ("levelTrackerPose", RigidPose),
        ("rawSensors", SensorSample),
        ("trackingStatus", c_uint32),
    ]


class HmdDescriptor(Structure):
    _fields_ = [
        ("handle", c_void_p),
        ("kind", c_int32),
        ("productName", c_char_p),
        ("manufacturer", c_char_p),
        ("vendorId", c_uint16),
        ("productId", c_uint16),
        ("serialNumber", c_char * 24),
        ("firmwareMajor", c_uint16),
        ("firmwareMinor", c_uint16),
        ("cameraFrustumHFov", c_float),
        ("cameraFrustumVFov", c_float),
        ("cameraFrustumNearZ", c_float),
        ("cameraFrustumFarZ", c_float),
        ("hmdCapabilities", c_uint32),
        ("trackingCapabilities", c_uint32),
        ("distortionCapabilities", c_uint32),
        ("recommendedFov", FovTangents * 2),
        ("widestFov", FovTangents * 2),
        ("eyeDrawOrder", EyeIndex * 2),
        ("resolution", PixelSize),
        ("desktopPosition", PixelPoint),
        ("displayDeviceName", c_char_p),
        ("displayId", c_int32),
    ]


# The mirrored records and their numbers for visorRecordSize (VisorRecord in
# the header): each is checked against the library that was loaded, since a
# record mirrored wrongly, or a library of another layout, gives wrong figures.
MIRRORED_RECORDS = ((Vec3f, 2), (Quat4f, 3), (PixelSize, 5), (PixelPoint, 6), (RigidPose, 8), (MotionState, 9),
                    (FovTangents, 10), (FrameTimes, 13), (SensorSample, 16), (TrackingSnapshot, 17),
                    (HmdDescriptor, 18))
# The layouts above are those of the library's major version 1.
LAYOUT_MAJOR_VERSION = 1

# TrackingCapability bits (visorStartTracking).
TRACKING_CAP_ALWAYS_OFFERED = 0x0030
TRACKING_CAP_HX2_OFFERED = 0x0040

HmdPtr = POINTER(HmdDescriptor)
# name: (result type, argument types), for every function this program calls.
# The two asked first, to check the layouts.
LAYOUT_PROTOTYPES = {
    "visorVersion": (c_uint32, []),
    "visorRecordSize": (c_uint32, [c_int32]),
}
PROTOTYPES = {
    "visorLastError": (c_int32, [c_char_p, c_size_t]),
    "visorStartup": (c_bool, []),
    "visorCleanup": (None, []),
    "visorOpenHmd": (HmdPtr, [c_int32]),
    "visorStartTracking": (c_bool, [HmdPtr, c_uint32, c_uint32]),
    "visorRecommendedEyeTextureSize": (PixelSize, [HmdPtr, EyeIndex, FovTangents, c_float]),
    "visorFrameTimingBegin": (FrameTimes, [HmdPtr, c_uint32]),
    "visorFrameTimingEnd": (None, [HmdPtr]),
    "visorPredictedEyePose": (RigidPose, [HmdPtr, EyeIndex]),
    "visorTrackingSnapshot": (TrackingSnapshot, [HmdPtr, c_double]),
}


def fail(reason):
    print(reason, file=sys.stderr)
    sys.exit(1)


def load_runtime():
    """liblvr.so from LVR_LIBRARY, else the installed one, with its prototypes
    set and its record layouts checked against the mirrored ones."""
    path = os.environ.get("LVR_LIBRARY") or ctypes.util.find_library("lvr") or "liblvr.so.1"
    try:
        lib = ctypes.CDLL(path)
    except OSError as error:
        fail(f"cannot load liblvr ({error}); set LVR_LIBRARY to the path of liblvr.so")
    set_prototypes(lib, path, LAYOUT_PROTOTYPES)
    version = lib.visorVersion()
    if version >> 16 != LAYOUT_MAJOR_VERSION:
        fail(f"{path} is liblvr {version >> 16}.{(version >> 8) & 0xFF}.{version & 0xFF}; "
             f"this program's records are those of version {LAYOUT_MAJOR_VERSION}")
    for record, number in MIRRORED_RECORDS:
        theirs, ours = lib.visorRecordSize(number), ctypes.sizeof(record)
        if theirs != ours:
            fail(f"{record.__name__} is {theirs} bytes in {path} but {ours} bytes here")
    set_prototypes(lib, path, PROTOTYPES)
    return lib


def set_prototypes(lib, path, prototypes):
    for name, (result, arguments) in prototypes.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            fail(f"{path} is not liblvr 1.1 or later: it has no {name}")
        function.restype = result
        function.argtypes = arguments


def last_error(lvr):
    """The one-line reason of this thread's last failed call."""
    message = ctypes.create_string_buffer(256)
    lvr.visorLastError(message, len(message))
    return text(message.value)


def text(raw):
    return raw.decode("utf-8", "replace") if raw else ""


def fov_dict(fov):
    return {"up": fov.up, "down": fov.down, "left": fov.left, "right": fov.right}


def yaw_pitch_roll_degrees(q):
    """Yaw about y, then pitch about x, then roll about z (the service's order)."""
    m02 = 2 * (q.x * q.z + q.w * q.y)
    m22 = 1 - 2 * (q.x * q.x + q.y * q.y)
    m12 = 2 * (q.y * q.z - q.w * q.x)
    m10 = 2 * (q.x * q.y + q.w * q.z)
    m11 = 1 - 2 * (q.x * q.x + q.z * q.z)
    pitch = math.asin(max(-1.0, min(1.0, -m12)))
    return [math.degrees(a) for a in (math.atan2(m02, m22), pitch, math.atan2(m10, m11))]


def describe(lvr, hmd):
    """The descriptor's figures, and the recommended texture size of each eye."""
    d = hmd.contents
    eyes = []
    for eye in (0, 1):
        size = lvr.visorRecommendedEyeTextureSize(hmd, eye, d.recommendedFov[eye], 1.0)  # a texture pixel per panel pixel
        eyes.append({
            "defaultFov": fov_dict(d.recommendedFov[eye]),
            "maxFov": fov_dict(d.widestFov[eye]),
            "textureSize": [size.width, size.height],
        })
    return {
        "product": text(d.productName),
        "manufacturer": text(d.manufacturer),
        "kind": d.kind,
        "vendorId": d.vendorId,
        "productId": d.productId,
        "serial": text(d.serialNumber),
        "firmware": [d.firmwareMajor, d.firmwareMinor],
        "resolution": [d.resolution.width, d.resolution.height],
        "desktopPosition": [d.desktopPosition.x, d.desktopPosition.y],
        "displayDeviceName": text(d.displayDeviceName),
        "displayId": d.displayId,
        "hmdCaps": d.hmdCapabilities,
        "trackingCaps": d.trackingCapabilities,
        "distortionCaps": d.distortionCapabilities,
        "eyeDrawOrder": list(d.eyeDrawOrder),
        "eyes": eyes,
    }


def predicted_poses(lvr, hmd, count):
    """One frame per pose: the first eye's predicted head pose, the moment it is
    predicted for (the eye's scan-out, seconds of the runtime's clock) and the
    tracking status then."""
    lvr.visorStartTracking(hmd, TRACKING_CAP_ALWAYS_OFFERED | TRACKING_CAP_HX2_OFFERED, 0)
    eye = hmd.contents.eyeDrawOrder[0]
    poses = []
    for frame in range(count):
        when = lvr.visorFrameTimingBegin(hmd, frame).eyeScanTimes[eye]
        pose = lvr.visorPredictedEyePose(hmd, eye)
        status = lvr.visorTrackingSnapshot(hmd, when).trackingStatus
        time.sleep(0.05)  # stands for rendering the frame
        lvr.visorFrameTimingEnd(hmd)
        yaw, pitch, roll = yaw_pitch_roll_degrees(pose.orientation)
        p = pose.position
        poses.append({"time": when, "yaw": yaw, "pitch": pitch, "roll": roll,
                      "position": [p.x, p.y, p.z], "status": status})
    return poses


def print_lines(info, poses):
    for key in ("product", "manufacturer", "kind", "serial", "displayDeviceName", "displayId"):
        print(key, info[key])
    print("vendorId 0x%04X" % info["vendorId"])
    print("productId 0x%04X" % info["productId"])
    print("firmware %d.%d" % tuple(info["firmware"]))
    print("resolution %d %d" % tuple(info["resolution"]))
    print("desktopPosition %d %d" % tuple(info["desktopPosition"]))
    for key in ("hmdCaps", "trackingCaps", "distortionCaps"):
        print("%s 0x%04X" % (key, info[key]))
    print("eyeDrawOrder %d %d" % tuple(info["eyeDrawOrder"]))
    for eye, e in enumerate(info["eyes"]):
        for fov in ("defaultFov", "maxFov"):
            print("eye%d.%s up %.4f down %.4f left %.4f right %.4f" % ((eye, fov) + tuple(e[fov].values())))
        print("eye%d.textureSize %d %d" % ((eye,) + tuple(e["textureSize"])))
    for n, p in enumerate(poses):
        print("pose%d time %.6f yaw %.3f pitch %.3f roll %.3f position %.4f %.4f %.4f status 0x%02X"
              % (n, p["time"], p["yaw"], p["pitch"], p["roll"], *p["position"], p["status"]))


def main():
    parser = argparse.ArgumentParser(description="Print the HMD's descriptor and a few predicted poses.")
    parser.add_argument("--poses", type=int, default=5, metavar="N", help="poses to print (default 5)")
    parser.add_argument("--json", action="store_true", help="one JSON object instead of key value lines")
    args = parser.parse_args()

    lvr = load_runtime()
    lvr.visorStartup()
    try:
        hmd = lvr.visorOpenHmd(0)  # tries for 2 s without a service; null then
        if not hmd:
            fail(f"no HMD: {last_error(lvr)}; is tracking-service running?")
        info = describe(lvr, hmd)
        poses = predicted_poses(lvr, hmd, max(args.poses, 0))
    finally:
        lvr.visorCleanup()  # closes the HMD; the descriptor is invalid from here on

    if args.json:
        print(json.dumps(dict(info, poses=poses), indent=2))
    else:
        print_lines(info, poses)


if __name__ == "__main__":
    main()
