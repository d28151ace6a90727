/*
 * Keeps a doubly linked list of the open HMDs under one lock and makes closing wait for calls in
 * progress. A Use finds its state and raises callsInProgress in one locked step; its destructor
 * lowers the count and signals callEnded. unlink and unlinkAll first hide states from new calls,
 * then sleep until the counts reach zero, after which retire can destroy a state and freeRetired
 * returns the kept memory.
 */
#include "hmd/open_hmds.h"

#include "hmd/hmd_state.h"
#include "hmd/visor_errors.h"

#include <condition_variable>
#include <vector>
#include <mutex>

namespace LVR::CAPI::OpenHmds {

namespace {

// Guards the list and every listed state's callsInProgress.
std::mutex listLock;
std::condition_variable callEnded;
HMDState* openStates = nullptr;

// Memory of destroyed states, oldest first; guarded by retiredLock.
std::mutex retiredLock;
std::vector<void*> retired;

HMDState* find(const HmdDescriptor* hmd)
{
    for (HMDState* state = openStates; state; state = state->next) {
        if (&state->descriptor == hmd)
            return state;
    }
    return nullptr;
}

void takeOff(HMDState* state)
{
    if (state->previous)
        state->previous->next = state->next;
    else
        openStates = state->next;
    if (state->next)
        state->next->previous = state->previous;
    state->next = state->previous = nullptr;
}

} // namespace

void link(HMDState* state)
{
    std::lock_guard<std::mutex> guard(listLock);
    state->next = openStates;
    state->previous = nullptr;
    if (openStates)
        openStates->previous = state;
    openStates = state;
}

HMDState* unlink(const HmdDescriptor* hmd)
{
    std::unique_lock<std::mutex> guard(listLock);
    HMDState* state = find(hmd);
    if (!state)
        return nullptr;
    // Off the list first, so that no new call takes it; then wait for the
    // calls that hold it.
    takeOff(state);
    // The wait lets go of listLock while asleep, which is what allows a Use to end. A thread that
    // still holds a Use on this HMD must not call unlink, as it would wait for itself.
    callEnded.wait(guard, [state] { return state->callsInProgress == 0; });
    return state;
}

HMDState* unlinkAll()
{
    std::unique_lock<std::mutex> guard(listLock);
    HMDState* all = openStates;
    openStates = nullptr;
    callEnded.wait(guard, [all] {
        for (HMDState* state = all; state; state = state->next) {
            if (state->callsInProgress != 0)
                return false;
        }
        return true;
    });
    return all;
}

void retire(HMDState* state)
{
    // Taken before the destructor runs, as dynamic_cast needs a live object; it yields the start
    // of the complete object, the address the deallocation needs.
    void* block = dynamic_cast<void*>(state);
    state->~HMDState();
    void* oldest = nullptr;
    {
        std::lock_guard<std::mutex> guard(retiredLock);
        retired.push_back(block);
        // With a limit of 64, the 65th retired block pushes out the first.
        if (retired.size() > RetiredLimit) {
            oldest = retired.front();
            retired.erase(retired.begin());
        }
    }
    if (oldest)
        NewOverrideBase::operator delete(oldest);
}

void freeRetired()
{
    std::vector<void*> blocks;
    {
        std::lock_guard<std::mutex> guard(retiredLock);
        blocks.swap(retired);
    }
    for (void* block : blocks)
        NewOverrideBase::operator delete(block);
}

Use::Use(const HmdDescriptor* hmd)
{
    {
        std::lock_guard<std::mutex> guard(listLock);
        state = hmd ? find(hmd) : nullptr;
        if (state)
            ++state->callsInProgress;
    }
    if (!state)
        setLastResult(VisorResult_InvalidHmd, "the descriptor is not an open HMD");
    else if (state->serviceClient && !state->linked())
        setLastResult(VisorResult_HmdLost, "the HMD's service connection is gone: close it and open it again");
    else
        clearLastResult();
}

Use::~Use()
{
    if (!state)
        return;
    std::lock_guard<std::mutex> guard(listLock);
    // All waiters are woken because one condition variable serves every HMD; each rechecks its own
    // counts.
    if (--state->callsInProgress == 0)
        callEnded.notify_all();
}

} // namespace LVR::CAPI::OpenHmds
