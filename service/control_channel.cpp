/*
 * Turns one text command into one reply that begins with "ok" or "error:". help, tap and status
 * are answered at once. The motion commands fill a MotionRequest and meet at the end, where apply
 * may still refuse the request with a message of its own.
 */
#include "service/control_channel.h"

#include "kernel/clock.h"
#include "service/call_handlers.h"
#include "service/headset_model.h"
#include "service/options.h"
#include "service/publisher.h"

#include <cstdio>

namespace LVR::Service {

namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // feed splits on '\n' alone, so a line ending in "\r\n" arrives with its '\r' and loses it
    // here.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

String motionReply(MotionKind kind) { return String("ok motion ") + motionName(kind); }

} // namespace

String ControlChannel::execute(std::string_view line)
{
    line = trim(line);
    // For "replay my file" the command is "replay" and the rest "my file", inner blanks kept.
    // Without a blank, npos makes substr take the whole line and the rest is empty.
    const size_t space = line.find_first_of(" \t");
    const std::string_view command = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : trim(line.substr(space));
    MotionRequest request;

    if (command.empty())
        return String("error: empty command (try help)");
    if (command == "help")
        return String("ok commands: still, sway, pose Y P R X Y Z, replay FILE, tap, status, help");
    // Commands without arguments insist on an empty rest, so "tap now" falls through to the
    // unknown command error.
    if (command == "tap" && rest.empty()) {
        parts.motion.tap();
        return String("ok tap");
    }
    if (command == "status" && rest.empty()) {
        char text[320];
        std::snprintf(text, sizeof text,
                      "ok status model=%s motion=%s clients=%zu hmds=%zu rate=%g published=%llu max-hmds=%zu "
                      "max-hmds-per-client=%zu refused-hmds=%llu",
                      parts.model.optionName, motionName(parts.motion.kind()), parts.clientCount(parts.clientContext),
                      parts.calls.hmdCount(), parts.rateHz,
                      static_cast<unsigned long long>(parts.publisher.publishedCount()), CallHandlers::MaxHmds,
                      CallHandlers::MaxHmdsPerClient, static_cast<unsigned long long>(parts.calls.refusedCount()));
        return String(text);
    }
    if (command == "still" && rest.empty()) {
        request.kind = MotionKind::Still;
    } else if (command == "sway" && rest.empty()) {
        request.kind = MotionKind::Sway;
    } else if (command == "pose") {
        request.kind = MotionKind::Pose;
        if (!parsePose(rest, request.pose))
            return String("error: pose takes yaw pitch roll (degrees) x y z (meters)");
    } else if (command == "replay") {
        if (rest.empty())
            return String("error: replay takes a file name");
        request.kind = MotionKind::Replay;
        request.replayPath = String(rest);
    } else {
        return String("error: unknown command '") + line + "' (try help)";
    }
    String error;
    // The request is complete by now; an error reply for a bad pose or a missing file name
    // returned earlier, leaving the motion as it was.
    if (!parts.motion.apply(request, SystemClock::seconds(), error))
        return String("error: ") + error.view();
    return motionReply(request.kind);
}

} // namespace LVR::Service
