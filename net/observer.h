// Observers in two roles: a subject lists the handlers attached to it and
// fires them; a handler carries a delegate and lists the subjects it is
// attached to. A shut-down observer is closed for good; subjects prune closed
// handlers when they next fire.
#pragma once

#include "kernel/allocator.h"
#include "kernel/ref_count.h"
#include "kernel/section_lock.h"

#include <atomic>
#include <cstddef>
#include <vector>

namespace LVR {

template <class Delegate>
class Observer : public RefCountBase<Observer<Delegate>> {
public:
    // A subject.
    Observer() = default;
    // A handler.
    explicit Observer(const Delegate& d) : delegate(d) {}

    // Attaches this handler to the subject, once; nothing when either is
    // closed. Locks are always taken subject first, then handler.
    void attachTo(Observer& subject)
    {
        SectionLock::Scoped subjectGuard(subject.lock);
        SectionLock::Scoped handlerGuard(lock);
        if (isClosed() || subject.isClosed())
            return;
        for (const Ptr<Observer>& h : subject.links) {
            if (h.get() == this)
                return;
        }
        subject.links.push_back(Ptr<Observer>(this));
        links.push_back(Ptr<Observer>(&subject));
    }

    // Calls the delegate of every open handler of this subject, in order,
    // under the subject's and the handler's lock (so a handler that has been
    // shut down is never called afterwards); drops closed handlers. Whether
    // any delegate was called.
    template <class... Args>
    bool fire(Args... args)
    {
        SectionLock::Scoped subjectGuard(lock);
        bool called = false;
        for (size_t i = 0; i < links.size();) {
            // Held here so that pruning it cannot destroy it under its own lock.
            const Ptr<Observer> handler = links[i];
            bool handlerClosed;
            {
                SectionLock::Scoped handlerGuard(handler->lock);
                handlerClosed = handler->isClosed();
                if (!handlerClosed && handler->delegate) {
                    handler->delegate(args...);
                    called = true;
                }
            }
            if (handlerClosed)
                links.erase(links.begin() + ptrdiff_t(i));
            else
                ++i;
        }
        return called;
    }

    // Closes this observer and releases its links; the caller then drops its
    // own reference.
    void shutDown()
    {
        Links released;
        {
            SectionLock::Scoped guard(lock);
            closed.store(true, std::memory_order_release);
            released.swap(links);
        }
    }

    bool isClosed() const { return closed.load(std::memory_order_acquire); }

private:
    using Links = std::vector<Ptr<Observer>, StdAllocator<Ptr<Observer>>>;

    std::atomic<bool> closed{false};
    SectionLock lock;
    Links links;
    Delegate delegate;
};

} // namespace LVR
