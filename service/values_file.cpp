/*
 * Reads, replaces and moves aside one file on disk whose path may be a symbolic link. The three
 * public functions resolve the path through followLinks first, so they act on the file at the end
 * of the links and leave the links alone. The text for a failed system call is built from errno.
 * Nothing is kept between calls.
 */
#include "service/values_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace LVR::Service::ValuesFile {

namespace {

// Uses errno as it stands at the call. Text beyond 1023 characters is cut.
String systemError(const char* what, const String& path)
{
    char text[1024];
    std::snprintf(text, sizeof text, "%s %s: %s", what, path.c_str(), std::strerror(errno));
    return String(text);
}

// The slash is dropped: "/a/b" gives "/a", and a bare name gives ".".
String folderOf(const String& filePath)
{
    const std::string_view all = filePath.view();
    const size_t slash = all.rfind('/');
    return slash == std::string_view::npos ? String(".") : String(all.substr(0, slash));
}

// Creates every missing folder of the path (owner only).
bool makeFolders(const String& folder)
{
    const std::string_view all = folder.view();
    // Starting at 1 keeps the leading slash of an absolute path from counting as an empty part; i
    // == size takes the last part. "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4.
    for (size_t i = 1; i <= all.size(); ++i) {
        if (i < all.size() && all[i] != '/')
            continue;
        const String part(all.substr(0, i));
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST tells only that the name is taken, perhaps by a plain file, so the end result is
    // checked.
    struct stat status;
    return stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The file the path leads to: symbolic links at its last part are followed,
// a relative one from the folder that holds it. The target need not exist.
bool followLinks(const String& path, String& target, String& error)
{
    target = path;
    // The limit ends a cycle such as a -> b -> a, which is then reported as ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        char link[PATH_MAX];
        const ssize_t n = readlink(target.c_str(), link, sizeof link);
        if (n < 0) {
            if (errno == EINVAL || errno == ENOENT) // not a link, or nothing there
                return true;
            error = systemError("cannot follow", target);
            return false;
        }
        // readlink cuts a long target silently and adds no terminator. A full buffer may therefore
        // be a cut one, and the view below needs the length n.
        if (size_t(n) == sizeof link) {
            errno = ENAMETOOLONG;
            error = systemError("cannot follow", target);
            return false;
        }
        const std::string_view to(link, size_t(n));
        // "../b" read from "/d/link" becomes "/d/../b"; the system resolves the dots.
        target = to.front() == '/' ? String(to) : folderOf(target) + "/" + to;
    }
    errno = ELOOP;
    error = systemError("cannot follow", path);
    return false;
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped. On failure
// errno is still that of write.
bool writeAll(int fd, const char* bytes, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

// Appends, so the caller clears `bytes` first. After a failure the part already read stays in it.
bool readAll(int fd, Bytes& bytes)
{
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

} // namespace

// A link to a file that does not exist gives Missing, because followLinks accepts it and open then
// reports ENOENT. With Unreadable, `bytes` may hold part of the data.
ReadResult read(const String& path, Bytes& bytes, String& error)
{
    bytes.clear();
    String target;
    if (!followLinks(path, target, error))
        return ReadResult::Unreadable;
    // Not blocking: a pipe in the file's place must not stall the start.
    const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return ReadResult::Missing;
        error = systemError("cannot read", target);
        return ReadResult::Unreadable;
    }
    struct stat status;
    ReadResult result = ReadResult::Read;
    // The type comes from the open descriptor, not the path, so it belongs to the very file that
    // was read.
    if (fstat(fd, &status) != 0 || !readAll(fd, bytes)) {
        error = systemError("cannot read", target);
        result = ReadResult::Unreadable;
    } else if (!S_ISREG(status.st_mode)) {
        error = String("cannot read ") + target.view() + ": not a regular file";
        result = ReadResult::Unreadable;
    }
    close(fd);
    return result;
}

bool replace(const String& path, const char* bytes, size_t size, String& error)
{
    const String folder = folderOf(path);
    if (!makeFolders(folder)) {
        error = systemError("cannot create folder", folder);
        return false;
    }
    String target;
    if (!followLinks(path, target, error))
        return false;
    String temporary = target + ".XXXXXX";
    // mkstemp writes the final name over the X's, so it needs a writable buffer that includes the
    // terminator.
    Bytes name(temporary.c_str(), temporary.c_str() + temporary.size() + 1);
    // The temporary sits in the target's own folder because rename cannot cross file systems.
    // mkstemp creates it readable and writable by the owner only, and the replaced file ends up
    // with that mode.
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = systemError("cannot create a file in", folderOf(target));
        return false;
    }
    temporary = String(name.data());
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    const bool written = writeAll(fd, bytes, size) && fsync(fd) == 0;
    // close stands first so that it runs after a failed write too, and the rename happens only
    // when everything before it succeeded.
    if (close(fd) != 0 || !written || rename(temporary.c_str(), target.c_str()) != 0) {
        error = systemError("cannot write", target);
        unlink(temporary.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself last through a crash. A failure here is not
    // reported, as the new file is already in place.
    const int dir = open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

bool moveAside(const String& path, String& movedTo, String& error)
{
    String target;
    if (!followLinks(path, target, error))
        return false;
    char stamp[32];
    const time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const String base = target + ".corrupt-" + stamp;
    // The first attempt has no suffix, the later ones "-2" to "-100". An error other than a taken
    // name ends the loop at once.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        char suffix[16] = "";
        if (attempt > 1)
            std::snprintf(suffix, sizeof suffix, "-%d", attempt);
        movedTo = base + suffix;
        // RENAME_NOREPLACE checks and renames in one step, so a file set aside earlier is not
        // overwritten. `movedTo` is meaningful only after true.
        if (renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, movedTo.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    error = systemError("cannot move aside", target);
    return false;
}

} // namespace LVR::Service::ValuesFile
