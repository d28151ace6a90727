#include "stereo/optics_layout.h"

#include <cstring>

namespace LVR {

EyeCupKind eyeCupFromName(const char* name)
{
    if (!name)
        return EyeCup_A;
    static const struct {
        const char* text;
        EyeCupKind kind;
    } names[] = {
        {"A", EyeCup_A},           {"B", EyeCup_B},         {"C", EyeCup_C},          {"Orange A", EyeCup_OrangeA},
        {"Red A", EyeCup_RedA}, {"Pink A", EyeCup_PinkA}, {"Blue A", EyeCup_BlueA},
    };
    for (const auto& entry : names)
        if (std::strcmp(name, entry.text) == 0)
            return entry.kind;
    return EyeCup_A;
}

float centerPupilDepth(const HmdOpticsLayout& layout)
{
    return layout.lensToPlate + 0.02733f + (layout.leftEye.eyeRelief + layout.rightEye.eyeRelief) * 0.5f;
}

} // namespace LVR
