/*
 * Names shared memory records after the process that makes them, and uses the name later to tell
 * which records have lost their maker. removeStaleRecords walks the whole folder and createRecord
 * looks at one name that could not be created; both go through removeIfStale. That function reads
 * the process id from the name with recordOwner, checks the file's type and user, and asks
 * ownerGone about the process before it unlinks. Because ownerGone counts this process as gone,
 * neither path may meet a record that this process still uses.
 */
#include "service/tracking_records.h"

#include "hmd/tracking_record.h"
#include "kernel/log.h"

#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace LVR::Service {

namespace {

constexpr std::string_view RecordPrefix = "LentisVR_Tracking_";
constexpr std::string_view ServiceProgram = "tracking-service";
// What the system adds to a program's path once its file was replaced (a
// rebuild while it runs).
constexpr std::string_view ReplacedMark = " (deleted)";

// The name holds a plain file of this user, not something another user or
// the system put there.
bool isOwnRecordObject(std::string_view name)
{
    char path[PATH_MAX];
    std::snprintf(path, sizeof path, "%s/%.*s", SharedMemoryFolder, int(name.size()), name.data());
    struct stat status;
    // lstat does not follow a symbolic link, so a link is not taken for the plain file it leads
    // to.
    return lstat(path, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid();
}

bool removeIfStale(std::string_view name)
{
    const pid_t owner = recordOwner(name);
    // Id 0 must be ruled out before ownerGone runs: kill takes 0 as the caller's whole process
    // group, not as one process.
    if (owner == 0 || !isOwnRecordObject(name) || !ownerGone(owner))
        return false;
    char path[PATH_MAX];
    std::snprintf(path, sizeof path, "/%.*s", int(name.size()), name.data());
    if (shm_unlink(path) != 0)
        return false;
    logPlain("[Service] removed the tracking record %s: its service is gone\n", path + 1);
    return true;
}

} // namespace

String recordName(std::string_view tag)
{
    char name[96];
    std::snprintf(name, sizeof name, "%.*s%ld_%.*s", int(RecordPrefix.size()), RecordPrefix.data(), long(getpid()),
                  int(tag.size()), tag.data());
    return String(name);
}

pid_t recordOwner(std::string_view name)
{
    if (name.substr(0, RecordPrefix.size()) != RecordPrefix)
        return 0;
    // "LentisVR_Tracking_4711_2" gives 4711; without the final "2" the tag is missing and the
    // result is 0.
    name.remove_prefix(RecordPrefix.size());
    long pid = 0;
    size_t digits = 0;
    for (; digits < name.size() && name[digits] >= '0' && name[digits] <= '9'; ++digits) {
        pid = pid * 10 + (name[digits] - '0');
        // Tested at each digit, so the sum stays small and the id fits pid_t.
        if (pid > INT_MAX)
            return 0;
    }
    // Digits, then '_' and a tag.
    if (digits == 0 || pid == 0 || digits + 1 >= name.size() || name[digits] != '_')
        return 0;
    return pid_t(pid);
}

bool ownerGone(pid_t pid)
{
    if (pid == getpid())
        return true;
    // Signal 0 only tests for the process. A failure with EPERM means it exists under another
    // user, so ESRCH alone settles it here.
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    char path[64], program[PATH_MAX];
    std::snprintf(path, sizeof path, "/proc/%ld/exe", long(pid));
    const ssize_t length = readlink(path, program, sizeof program - 1);
    if (length < 0)
        return errno == ENOENT; // ended meanwhile, or a zombie
    std::string_view running(program, size_t(length));
    // Without this, a service whose program was rebuilt while it runs would show as
    // "tracking-service (deleted)" and lose its live records.
    if (running.size() > ReplacedMark.size() && running.substr(running.size() - ReplacedMark.size()) == ReplacedMark)
        running.remove_suffix(ReplacedMark.size());
    const size_t slash = running.rfind('/');
    if (running.substr(slash == std::string_view::npos ? 0 : slash + 1) != ServiceProgram)
        return true;
    std::snprintf(path, sizeof path, "/proc/%ld", long(pid));
    struct stat status;
    if (stat(path, &status) != 0)
        return errno == ENOENT;
    // The records in question are this user's, so a service of another user did not make them.
    return status.st_uid != geteuid();
}

size_t removeStaleRecords()
{
    DIR* folder = opendir(SharedMemoryFolder);
    if (!folder)
        return 0;
    size_t removed = 0;
    while (const dirent* entry = readdir(folder)) {
        if (removeIfStale(entry->d_name))
            ++removed;
    }
    closedir(folder);
    return removed;
}

Ptr<SharedMemory> createRecord(const String& name)
{
    SharedMemorySettings settings;
    settings.name = name.c_str();
    settings.size = int32_t(TrackingMappingWithHistorySize);
    settings.openMode = SharedMemory_CreateOnly;
    settings.sharing = 1;
    settings.access = 1;
    Ptr<SharedMemory> block = SharedMemoryFactory::instance()->open(settings);
    if (!block && removeIfStale(name.view()))
        block = SharedMemoryFactory::instance()->open(settings);
    return block;
}

} // namespace LVR::Service
