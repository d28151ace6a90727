/*
 * Builds a GLSL program from two sources in one go: each shader is compiled, both are attached,
 * attribute names are given their locations, and the program is linked. A failure at any stage
 * becomes a GraphicsError carrying the driver's log. The destructor does not run for a constructor
 * that throws, so each failure path deletes the GL objects made so far. A GL context must be
 * current throughout, for the destructor too.
 */
#include "openxr/compositor/gl_program.h"

#include "openxr/opengl/gl_context.h"

namespace LVR::OpenXR {

namespace {

std::string shaderLog(GLuint shader)
{
    GLint length = 0;
    gl().glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length counts the terminating null and is 0 when there is no log; at least one
    // byte keeps the buffer valid, and returning through c_str() drops the null.
    std::string text(size_t(length > 0 ? length : 1), '\0');
    gl().glGetShaderInfoLog(shader, GLsizei(text.size()), nullptr, text.data());
    return text.c_str();
}

// The caller owns the returned shader; on failure it is deleted here, after its log has been read.
GLuint compile(const std::string& name, GLenum kind, const std::string& source)
{
    const GLuint shader = gl().glCreateShader(kind);
    const char* text = source.c_str();
    gl().glShaderSource(shader, 1, &text, nullptr);
    gl().glCompileShader(shader);
    GLint ok = GL_FALSE;
    gl().glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        const std::string log = shaderLog(shader);
        gl().glDeleteShader(shader);
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "the compositor's " + name + " " +
                                                          (kind == GL_VERTEX_SHADER ? "vertex" : "fragment") +
                                                          " shader does not compile: " + log);
    }
    return shader;
}

} // namespace

GlProgram::GlProgram(const std::string& name, const std::string& vertexSource, const std::string& fragmentSource,
                     const std::vector<std::string>& attributes)
{
    const GLuint vertex = compile(name, GL_VERTEX_SHADER, vertexSource);
    GLuint fragment = 0;
    try {
        fragment = compile(name, GL_FRAGMENT_SHADER, fragmentSource);
    } catch (...) {
        // Only the vertex shader exists at this point, as compile has already deleted a fragment
        // shader that failed.
        gl().glDeleteShader(vertex);
        throw;
    }
    program = gl().glCreateProgram();
    gl().glAttachShader(program, vertex);
    gl().glAttachShader(program, fragment);
    // Locations take effect at the next link, so binding them after glLinkProgram would change
    // nothing.
    for (size_t i = 0; i < attributes.size(); ++i)
        gl().glBindAttribLocation(program, GLuint(i), attributes[i].c_str());
    gl().glLinkProgram(program);
    // Attached shaders are only marked for deletion and go when the program does, so this serves
    // both a good and a failed link.
    gl().glDeleteShader(vertex);
    gl().glDeleteShader(fragment);
    GLint ok = GL_FALSE;
    gl().glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint length = 0;
        gl().glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        std::string log(size_t(length > 0 ? length : 1), '\0');
        gl().glGetProgramInfoLog(program, GLsizei(log.size()), nullptr, log.data());
        gl().glDeleteProgram(program);
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE,
                            "the compositor's " + name + " program does not link: " + std::string(log.c_str()));
    }
}

GlProgram::~GlProgram()
{
    gl().glDeleteProgram(program);
}

} // namespace LVR::OpenXR
