# Khronos' hello_xr (Debian's libopenxr-utils, unchanged) on the runtime, end
# to end on a private Xvfb with a real tracking-service: the video-mode
# stand-in preloaded, and the frame-probe API layer (CMakeLists.txt) that counts
# its frames.
find_program(HELLO_XR_PROGRAM hello_xr)
find_program(STDBUF_PROGRAM stdbuf)
if(HELLO_XR_PROGRAM AND STDBUF_PROGRAM AND TARGET lvr_test_x_session AND TARGET vidmode_standin)
  # Each run keeps a software-rendered window busy, like tervalen's.
  lvr_add_test(NAME openxr_hello_xr_test SOURCES hello_xr_test.cpp LIBS lvr_test_x_session
    LABELS e2e RESOURCE_LOCK tervalen_e2e)
  if(TARGET openxr_hello_xr_test)
    target_compile_definitions(openxr_hello_xr_test PRIVATE
      HELLO_XR_PROGRAM="${HELLO_XR_PROGRAM}"
      STDBUF_PROGRAM="${STDBUF_PROGRAM}"
      LVR_OPENXR_MANIFEST="${CMAKE_BINARY_DIR}/openxr/lvr_openxr.json"
      VIDMODE_STANDIN="$<TARGET_FILE:vidmode_standin>"
      FRAME_PROBE_LAYER_DIR="${probe_dir}"
      FRAME_PROBE_LAYER_NAME="XR_APILAYER_LVR_frame_probe")
    add_dependencies(openxr_hello_xr_test lvr_openxr vidmode_standin frame_probe_layer tracking-service)
  endif()
else()
  message(WARNING "the hello_xr test needs hello_xr (libopenxr-utils), Xvfb, xdotool, ImageMagick's import and libxxf86vm-dev (scripts/setup installs them)")
endif()
