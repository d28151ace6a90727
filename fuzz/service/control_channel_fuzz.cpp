// The service's control channel: arbitrary bytes arrive as if typed on its
// standard input, in chunks of arbitrary sizes; every complete line is a
// command and gets exactly one reply line. Inputs naming a path with a slash
// are skipped (a replay of a device such as a terminal would wait for input,
// which is the command's job, not a fault); plain names resolve in an empty
// private folder.
#include "../net/fuzz_runtime.h"
#include "service/call_handlers.h"
#include "service/control_channel.h"
#include "service/head_motion.h"
#include "service/headset_model.h"
#include "service/publisher.h"
#include "service/value_store.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace LVR;
using namespace LVR::Service;

namespace {

struct RunningService {
    RunningService()
    {
        char folder[] = "/tmp/lvr-control-fuzz-XXXXXX";
        if (!mkdtemp(folder) || chdir(folder) != 0)
            std::abort();
    }
    HeadsetModel model = makeHeadsetModel(HeadsetKind::HX1, {0, 0});
    HeadMotion motion;
    ValueStore values{String()};
    Publisher publisher{motion, model, 1000.0, nullptr};
    CallHandlers calls{model, publisher, values, false};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::ensureRuntime();
    static RunningService service;
    if (size < 1 || std::memchr(data, '/', size))
        return 0;
    ServiceParts parts{service.model, service.motion, service.publisher, service.calls, 1000.0,
                       [](void*) { return size_t(0); }, nullptr};
    ControlChannel control(parts);
    const size_t chunk = size_t(data[0] % 16) + 1;
    size_t lines = 0, replies = 0;
    for (size_t i = 1; i < size; ++i)
        lines += data[i] == '\n';
    for (size_t at = 1; at < size; at += chunk)
        control.feed(reinterpret_cast<const char*>(data + at), std::min(chunk, size - at), [&](const String& reply) {
            ++replies;
            if (reply.empty() || std::memchr(reply.c_str(), '\n', reply.size()))
                std::abort();
        });
    if (replies != lines)
        std::abort();
    return 0;
}
