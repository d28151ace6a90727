#version 150

// Distortion mesh vertex: the position carries the window position (x, y),
// the time-warp weight and the vignette factor; the three texture coordinate
// sets carry the directions (tangents of the angles from the eye's axis, y
// down) from which red, green and blue are taken.
in vec4 vertex;
in vec2 uv0;
in vec2 uv1;
in vec2 uv2;

// Direction to render-texture coordinate: uv = direction * scale + offset.
uniform vec2 eyeToSourceUVScale;
uniform vec2 eyeToSourceUVOffset;
// Head rotation since the eye was rendered, at the start and at the end of
// the eye's scan-out, in direction space.
uniform mat4 eyeRotationStart;
uniform mat4 eyeRotationEnd;

out vec2 redUv;
out vec2 greenUv;
out vec2 blueUv;
out float vignette;

vec2 sourceUv(vec2 direction)
{
    vec3 start = (eyeRotationStart * vec4(direction, 1.0, 0.0)).xyz;
    vec3 end = (eyeRotationEnd * vec4(direction, 1.0, 0.0)).xyz;
    vec3 warped = start + (end - start) * vertex.z;
    return warped.xy / warped.z * eyeToSourceUVScale + eyeToSourceUVOffset;
}

void main()
{
    redUv = sourceUv(uv0);
    greenUv = sourceUv(uv1);
    blueUv = sourceUv(uv2);
    vignette = vertex.w;
    gl_Position = vec4(vertex.xy, 0.0, 1.0);
}
