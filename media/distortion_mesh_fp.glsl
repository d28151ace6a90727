#version 150

// Each colour from its own place in the render texture, faded by the vignette.
uniform sampler2D rttTexture;

in vec2 redUv;
in vec2 greenUv;
in vec2 blueUv;
in float vignette;

out vec4 fragColour;

void main()
{
    float red = textureLod(rttTexture, redUv, 0.0).r;
    float green = textureLod(rttTexture, greenUv, 0.0).g;
    float blue = textureLod(rttTexture, blueUv, 0.0).b;
    fragColour = vec4(vec3(red, green, blue) * vignette, 1.0);
}
