// Reads what the frame-probe API layer (frame_probe_layer.cpp) wrote: so far
// while the application runs, in full (final) once it destroyed its
// instance.
#pragma once

#include <fstream>
#include <string>

namespace FrameProbe {

struct Summary {
    bool final = false;  // written when the application destroyed its instance
    long waitFrames = 0, beginFrames = 0, endFrames = 0;
    long failedCalls = 0;
    int firstFailure = 0;  // the first failed call's XrResult
    bool displayTimesGrow = false;
    long long periodNs = 0;  // the last predicted display period
    bool exitRequested = false;  // the layer asked the runtime to end the session
    int exitRequestResult = 0;   // what xrRequestExitSession returned
};

inline Summary read(const std::string& file)
{
    Summary s;
    std::ifstream in(file);
    std::string key;
    long long value = 0;
    while (in >> key >> value) {
        if (key == "waitFrames")
            s.waitFrames = long(value);
        else if (key == "beginFrames")
            s.beginFrames = long(value);
        else if (key == "endFrames")
            s.endFrames = long(value);
        else if (key == "failedCalls")
            s.failedCalls = long(value);
        else if (key == "firstFailure")
            s.firstFailure = int(value);
        else if (key == "displayTimesGrow")
            s.displayTimesGrow = value != 0;
        else if (key == "periodNs")
            s.periodNs = value;
        else if (key == "exitRequested")
            s.exitRequested = value != 0;
        else if (key == "exitRequestResult")
            s.exitRequestResult = int(value);
        else if (key == "final")
            s.final = value == 1;
    }
    return s;
}

}  // namespace FrameProbe
