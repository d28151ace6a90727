// Writes the sky's cloud texture: a 256 x 256 uncompressed 24-bit TGA of white
// clouds on a blue sky. The clouds are fractal value noise that wraps at the
// edges, so the texture tiles without seams across the sky dome. The same
// picture on every run: the noise comes from a fixed integer hash.
//
// Usage: cloud_texture OUTPUT.tga

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int size = 256;

// A pseudo-random value in [0, 1) for a lattice point of a period-wide grid.
float lattice(int x, int y, int period, uint32_t seed)
{
    x = ((x % period) + period) % period;
    y = ((y % period) + period) % period;
    uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return float(h & 0xffffffu) / float(0x1000000);
}

float smooth(float t)
{
    return t * t * (3.0f - 2.0f * t);
}

// Value noise with `period` cells across the texture, wrapping at its edges.
float valueNoise(float u, float v, int period, uint32_t seed)
{
    float x = u * float(period), y = v * float(period);
    int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    float fx = smooth(x - float(x0)), fy = smooth(y - float(y0));
    float a = lattice(x0, y0, period, seed), b = lattice(x0 + 1, y0, period, seed);
    float c = lattice(x0, y0 + 1, period, seed), d = lattice(x0 + 1, y0 + 1, period, seed);
    float top = a + (b - a) * fx, bottom = c + (d - c) * fx;
    return top + (bottom - top) * fy;
}

// Cloud density in [0, 1]: five octaves, thresholded so that patches of clear
// sky remain.
float cloudDensity(float u, float v)
{
    float sum = 0.0f, amplitude = 0.5f;
    int period = 4;
    for (uint32_t octave = 0; octave < 5; ++octave) {
        sum += valueNoise(u, v, period, octave + 1) * amplitude;
        amplitude *= 0.5f;
        period *= 2;
    }
    float d = (sum - 0.45f) * 2.5f;
    return d < 0.0f ? 0.0f : (d > 1.0f ? 1.0f : d);
}

uint8_t channel(float value)
{
    return uint8_t(std::lround((value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value)) * 255.0f));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: cloud_texture OUTPUT.tga\n");
        return 2;
    }

    // TGA header: no image id, no colour map, type 2 (uncompressed true
    // colour), origin at the top left (descriptor bit 5), 24 bits per pixel.
    const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                uint8_t(size & 0xff), uint8_t(size >> 8), uint8_t(size & 0xff), uint8_t(size >> 8),
                                24, 0x20};
    std::vector<uint8_t> pixels;
    pixels.reserve(size_t(size) * size * 3);
    const float sky[3] = {0.32f, 0.52f, 0.86f};
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            float d = cloudDensity((float(x) + 0.5f) / size, (float(y) + 0.5f) / size);
            float rgb[3];
            for (int c = 0; c < 3; ++c)
                rgb[c] = sky[c] + (0.97f - sky[c]) * d;
            pixels.push_back(channel(rgb[2])); // TGA stores blue, green, red
            pixels.push_back(channel(rgb[1]));
            pixels.push_back(channel(rgb[0]));
        }
    }

    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    bool written = std::fwrite(header, 1, sizeof header, out) == sizeof header &&
                   std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "cloud_texture: could not write %s\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
