# Vulkan applications (XR_KHR_vulkan_enable, XR_KHR_vulkan_enable2): their
# images are shared with the compositor's OpenGL through external memory.
# Only Vulkan's headers are needed to build: the runtime loads the system's
# Vulkan loader (libvulkan.so.1) when an application asks for Vulkan.
find_package(Vulkan REQUIRED)
target_sources(lvr_openxr PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/gl_memory_import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/own_gl_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vulkan_device_choice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vulkan_enable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vulkan_functions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vulkan_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vulkan_swapchain_images.cpp)
target_link_libraries(lvr_openxr PRIVATE Vulkan::Headers ${CMAKE_DL_LIBS})
