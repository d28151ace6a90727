// A linked GLSL program made from a vertex and a fragment shader's sources.
#pragma once

#include "openxr/opengl/gl_functions.h"

#include <string>
#include <utility>
#include <vector>

namespace LVR::OpenXR {

class GlProgram {
public:
    // `attributes`: names bound to locations 0, 1, ... before linking.
    // Throws GraphicsError (XR_ERROR_RUNTIME_FAILURE) with the compiler's log.
    GlProgram(const std::string& name, const std::string& vertexSource, const std::string& fragmentSource,
              const std::vector<std::string>& attributes = {});
    ~GlProgram();
    GlProgram(const GlProgram&) = delete;
    GlProgram& operator=(const GlProgram&) = delete;

    GLuint id() const { return program; }
    GLint uniform(const char* name) const { return gl().glGetUniformLocation(program, name); }

private:
    GLuint program = 0;
};

} // namespace LVR::OpenXR
