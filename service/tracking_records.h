// The names and the making of the service's shared tracking records, and the
// clearing of records that a service ended without its shut-down (SIGKILL, a
// crash) left behind. A record is "LentisVR_Tracking_<pid>_<tag>", <pid> the
// id of the service process that made it; the system may give that id to a
// later service, which then meets the old names.
#pragma once

#include "kernel/shared_memory.h"
#include "kernel/string.h"

#include <string_view>
#include <sys/types.h>

namespace LVR::Service {

// The folder in which the system keeps its named shared memory objects.
inline constexpr const char* SharedMemoryFolder = "/dev/shm";

// "LentisVR_Tracking_<this process's id>_<tag>": an HMD's record (tag = its
// id) or the start-up probe.
String recordName(std::string_view tag);

// The service process id in a record name, or 0 when the name is not one of a
// tracking record.
pid_t recordOwner(std::string_view name);

// Whether the service that made records under the process id is gone: no
// such process, or one that is not a tracking-service of this user, or this
// very process (which has not made the record it is asking about). A process
// whose program cannot be told counts as a live service.
bool ownerGone(pid_t pid);

// Removes every tracking record that is this user's and whose service is
// gone; returns how many. For the start, before any record of this process
// exists; a live service's records, in any network namespace, stay.
size_t removeStaleRecords();

// Creates a tracking record (create-only, read-write, the group may read and
// write). A name already held by a record of this user whose service is gone
// is removed and the create tried once more; none when it still fails.
Ptr<SharedMemory> createRecord(const String& name);

} // namespace LVR::Service
