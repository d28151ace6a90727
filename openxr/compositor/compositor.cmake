# The compositor and the OpenGL parts (../opengl) of the OpenXR runtime: a static library
# (position-independent, so it goes into liblvr_openxr.so) that the runtime
# and the compositor's own tests link.

add_library(lvr_openxr_compositor STATIC
  ${CMAKE_CURRENT_LIST_DIR}/compositor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compositor_eye.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compositor_image_copy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compositor_resolve.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compositor_shaders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compositor_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compositor_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gl_program.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../opengl/gl_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../opengl/gl_functions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../opengl/gl_swapchain_images.cpp)
target_include_directories(lvr_openxr_compositor PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(lvr_openxr_compositor PUBLIC lvr_public lvr_shared OpenXR::headers OpenGL::OpenGL OpenGL::GLX X11::X11)
set_target_properties(lvr_openxr_compositor PROPERTIES CXX_VISIBILITY_PRESET hidden)
target_link_libraries(lvr_openxr PRIVATE lvr_openxr_compositor)
