/*
 * Publishes state changes under the mutex, so a waiter checking under it misses no wake-up.
 */
#include "net/connection.h"

namespace LVR::Net {

void NetworkConnection::setState(ConnectionState s)
{
    if (state() == s)
        return;
    SyncMutex::Scoped guard(mutex);
    storeState(s);
    if (s != State_Connecting)
        stateChanged.notifyAll();
}

} // namespace LVR::Net
