// The line-based control channel: commands that steer the simulated head
// while the service runs (see helpText for the list). Commands arrive on
// standard input; each gets one reply line on standard output.
#pragma once

#include "kernel/allocator.h"
#include "kernel/string.h"
#include "service/head_motion.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace LVR::Service {

class CallHandlers;
class Publisher;
struct HeadsetModel;

// What "status" reports, gathered from the running service.
struct ServiceParts {
    const HeadsetModel& model;
    HeadMotion& motion;
    Publisher& publisher;
    CallHandlers& calls;
    double rateHz;
    // Clients connected now.
    size_t (*clientCount)(void* context);
    void* clientContext;
};

class ControlChannel {
public:
    static constexpr size_t MaxLine = 4096;

    explicit ControlChannel(const ServiceParts& parts) : parts(parts) {}

    // Carries out one command; returns its reply line without the newline.
    String execute(std::string_view line);

    // Splits bytes into lines; calls execute for each complete one and hands
    // the reply to `reply`. A line longer than MaxLine is answered with an
    // error and skipped to its end.
    template <class ReplyFn>
    void feed(const char* bytes, size_t size, ReplyFn&& reply)
    {
        for (size_t i = 0; i < size; ++i) {
            const char c = bytes[i];
            if (c == '\n') {
                reply(overlong ? String("error: line too long") : execute({pending.data(), pending.size()}));
                pending.clear();
                overlong = false;
            } else if (!overlong) {
                if (pending.size() >= MaxLine)
                    overlong = true;
                else
                    pending.push_back(c);
            }
        }
    }

private:
    const ServiceParts parts;
    std::vector<char, StdAllocator<char>> pending;
    bool overlong = false;
};

} // namespace LVR::Service
