#include "kernel/file.h"

#include "kernel/allocator.h"

#include <climits>
#include <cstring>
#include <new>

namespace LVR {

// ----------------------------------------------------------------------------
// Constants and the shared copy loop

FileError FileConstants::errorFromErrno(int error)
{
    switch (error) {
    case ENOENT:
        return Error_NotFound;
    case EACCES:
    case EPERM:
        return Error_AccessDenied;
    case ENOSPC:
        return Error_DiskFull;
    default:
        return Error_IOError;
    }
}

int32_t File::copyThroughBuffer(File* source, int32_t count)
{
    constexpr int32_t CopySize = 16 * 1024;
    // A null source or a failed buffer allocation gives -1, whereas a count of zero or less gives
    // 0.
    if (!source)
        return -1;
    auto* copy = static_cast<unsigned char*>(memAlloc(CopySize));
    if (!copy)
        return -1;
    int32_t total = 0;
    while (count > 0) {
        // A count of 40000 is copied in requests of 16384, 16384 and 7232 bytes.
        const int32_t request = count < CopySize ? count : CopySize;
        const int32_t got = source->read(copy, request);
        int32_t written = 0;
        if (got > 0)
            written = write(copy, got);
        if (written > 0)
            total += written;
        count -= request;
        // One test covers the end of the source, a failed read and a short write. After a short
        // write the source has advanced further than the returned total.
        if (written < request)
            break;
    }
    memFree(copy);
    return total;
}

// ----------------------------------------------------------------------------
// FILEFile

const char* FILEFile::streamMode(int32_t flags)
{
    // Truncate is tested before append, so it wins when both flags are set.
    if (flags & Open_Truncate)
        return (flags & Open_Read) ? "w+b" : "wb";
    if (flags & Open_Append)
        return (flags & Open_Read) ? "a+b" : "ab";
    // "r+b" needs an existing file; the write flag alone does not create one.
    if (flags & Open_Write)
        return "r+b";
    return "rb";
}

FILEFile::FILEFile(const char* path, int32_t flags) : filePath(path), openFlags(flags)
{
    // Paths are byte strings here; the UTF-8 text goes to the stream call as
    // it stands.
    errno = 0;
    stream = path ? std::fopen(path, streamMode(flags)) : nullptr;
    if (stream) {
        // The C standard leaves the initial position of an append stream to the implementation;
        // rewinding makes every stream report 0 at first. Appended data still goes to the end.
        std::rewind(stream);
        opened = true;
        error = Error_None;
    } else {
        error = path ? errorFromErrno(errno) : Error_NotFound;
    }
    lastOperation = Op_None;
}

FILEFile::~FILEFile()
{
    // close() sets stream to null, so a file closed explicitly is not closed again here.
    if (stream)
        std::fclose(stream);
}

int32_t FILEFile::position()
{
    if (!stream)
        return -1;
    const long at = std::ftell(stream);
    if (at < 0) {
        recordError();
        return -1;
    }
    // A position that does not fit in 32 bits is reported as an error instead of being cut short,
    // for example 3000000000.
    if (at > INT32_MAX) {
        error = Error_IOError;
        return -1;
    }
    return static_cast<int32_t>(at);
}

int32_t FILEFile::length()
{
    const int32_t at = position();
    if (at < 0)
        return -1;
    // The length is measured by moving to the end and back, so the position must be known before
    // the stream is moved.
    if (std::fseek(stream, 0, SEEK_END) != 0) {
        recordError();
        return -1;
    }
    const int32_t end = position();
    // If the way back fails, the length is still returned and only the error code shows that the
    // position was not restored.
    if (std::fseek(stream, at, SEEK_SET) != 0)
        recordError();
    return end;
}

int32_t FILEFile::write(const void* buffer, int32_t count)
{
    if (!stream || count < 0)
        return -1;
    if (lastOperation == Op_Read)
        std::fflush(stream);
    lastOperation = Op_Write;
    const size_t done = std::fwrite(buffer, 1, static_cast<size_t>(count), stream);
    if (done < static_cast<size_t>(count))
        recordError();
    return static_cast<int32_t>(done);
}

int32_t FILEFile::read(void* buffer, int32_t count)
{
    if (!stream || count < 0)
        return -1;
    // C stdio does not allow input directly after output on the same stream without a flush or a
    // seek between them.
    if (lastOperation == Op_Write)
        std::fflush(stream);
    lastOperation = Op_Read;
    const size_t done = std::fread(buffer, 1, static_cast<size_t>(count), stream);
    if (done < static_cast<size_t>(count))
        recordError();
    return static_cast<int32_t>(done);
}

int32_t FILEFile::skip(int32_t count)
{
    const int32_t from = position();
    if (from < 0)
        return -1;
    if (std::fseek(stream, count, SEEK_CUR) != 0) {
        recordError();
        return -1;
    }
    const int32_t to = position();
    // The result is the signed distance moved: going from 100 to 70 returns -30.
    return to < 0 ? -1 : to - from;
}

int32_t FILEFile::bytesLeft()
{
    const int32_t at = position();
    const int32_t end = length();
    if (at < 0 || end < 0) {
        // An error already recorded by the two calls above is kept; the general one only fills a
        // gap.
        if (error == Error_None)
            error = Error_IOError;
        return 0;
    }
    error = Error_None;
    return end - at;
}

bool FILEFile::flush() { return stream && std::fflush(stream) == 0; }

int32_t FILEFile::seekTo(int32_t offset, int32_t origin)
{
    if (!stream)
        return -1;
    // An origin other than current or end counts as the start.
    int whence = SEEK_SET;
    if (origin == Seek_Current) {
        whence = SEEK_CUR;
    } else if (origin == Seek_End) {
        whence = SEEK_END;
    } else if (offset == position()) {
        // Already there: the stream is left alone.
        return offset;
    }
    if (std::fseek(stream, offset, whence) != 0) {
        recordError();
        return -1;
    }
    return position();
}

int64_t FILEFile::seekTo64(int64_t offset, int32_t origin)
{
    return seekTo(static_cast<int32_t>(offset), origin);
}

bool FILEFile::close()
{
    if (!stream)
        return false;
    // The stream is gone after fclose whatever it reports, so it is never
    // closed a second time.
    const int result = std::fclose(stream);
    stream = nullptr;
    opened = false;
    if (result != 0) {
        recordError();
        return false;
    }
    error = Error_None;
    return true;
}

// ----------------------------------------------------------------------------
// SysFile

SysFile::SysFile() : DelegatedFile(nullptr) { wrapped = Ptr<File>::adopt(new UnopenedFile); }

bool SysFile::open(const char* path, int32_t flags, int32_t)
{
    // Assigning the new file drops this object's reference to the one held before.
    wrapped = Ptr<File>::adopt(new FILEFile(path, flags));
    if (wrapped->isOpen()) {
        // The BufferedFile takes its own reference while it is constructed, before the assignment
        // releases the one held here, so the stream survives the swap.
        if (flags & Open_Buffered)
            wrapped = Ptr<File>::adopt(new BufferedFile(wrapped.get()));
        return true;
    }
    wrapped = Ptr<File>::adopt(new UnopenedFile);
    return false;
}

bool SysFile::close()
{
    if (!wrapped || !wrapped->isOpen())
        return false;
    const bool closed = wrapped->close();
    wrapped = Ptr<File>::adopt(new UnopenedFile);
    return closed;
}

// ----------------------------------------------------------------------------
// BufferedFile

BufferedFile::BufferedFile(File* file) : DelegatedFile(file)
{
    // The allocation may fail; read and write then leave the mode unchanged and go straight to the
    // wrapped file.
    buffer = static_cast<unsigned char*>(memAlloc(BufferSize));
    filePos = wrapped ? wrapped->position64() : 0;
}

BufferedFile::~BufferedFile()
{
    // Pending bytes must leave before the buffer is freed. The base class releases the wrapped
    // file only after this body has run, so it is still there to take them.
    if (wrapped)
        emptyBuffer();
    memFree(buffer);
}

void BufferedFile::emptyBuffer()
{
    // The mode stays as it is; callers that change direction set it afterwards.
    if (mode == Buffer_Read) {
        if (bufferPos != dataSize) {
            // The wrapped file stands after the read-ahead. With 8184 bytes loaded and 100
            // consumed, it moves back by 8084 to the logical position.
            const int64_t back = -static_cast<int64_t>(dataSize - bufferPos);
            filePos = wrapped->seekTo64(back, Seek_Current);
        }
        resetBuffer();
    } else if (mode == Buffer_Write) {
        const int32_t done = wrapped->write(buffer, static_cast<int32_t>(bufferPos));
        if (done > 0)
            filePos += done;
        bufferPos = 0;
    }
}

int32_t BufferedFile::read(void* destination, int32_t count)
{
    if (!wrapped || count < 0)
        return -1;
    auto* out = static_cast<unsigned char*>(destination);
    if (mode != Buffer_Read) {
        if (!buffer) {
            const int32_t done = wrapped->read(out, count);
            if (done > 0)
                filePos += done;
            return done;
        }
        // Pending writes go out before the first read, so the read starts behind them in the file.
        emptyBuffer();
        mode = Buffer_Read;
        resetBuffer();
    }

    const uint32_t held = dataSize - bufferPos;
    if (static_cast<uint32_t>(count) <= held) {
        std::memcpy(out, buffer + bufferPos, static_cast<size_t>(count));
        bufferPos += static_cast<uint32_t>(count);
        return count;
    }
    // What is left in the buffer is delivered first, and only the remainder is fetched from the
    // wrapped file.
    std::memcpy(out, buffer + bufferPos, held);
    bufferPos = dataSize;
    int32_t total = static_cast<int32_t>(held);
    const int32_t wanted = count - total;
    out += held;

    // With 1000 bytes held, a read of 6000 still wants 5000 and goes directly into the caller's
    // memory; a read of 5000 wants 4000 and refills the buffer instead.
    if (wanted > DirectThreshold) {
        const int32_t done = wrapped->read(out, wanted);
        // If nothing arrives, the spent buffer and filePos stay unchanged, so the position remains
        // right and a backwards skip can still use the data.
        if (done > 0) {
            resetBuffer();
            filePos += done;
            total += done;
        }
        return total;
    }

    const int32_t loaded = wrapped->read(buffer, static_cast<int32_t>(BufferSize));
    dataSize = loaded > 0 ? static_cast<uint32_t>(loaded) : 0;
    bufferPos = 0;
    // filePos moves by the whole load, not by the part taken, because it marks the end of the
    // buffered data.
    filePos += dataSize;
    const uint32_t take = static_cast<uint32_t>(wanted) < dataSize ? static_cast<uint32_t>(wanted) : dataSize;
    std::memcpy(out, buffer, take);
    bufferPos = take;
    return total + static_cast<int32_t>(take);
}

int32_t BufferedFile::write(const void* source, int32_t count)
{
    if (!wrapped || count < 0)
        return -1;
    if (mode != Buffer_Write) {
        if (buffer) {
            emptyBuffer();
            // If the wrapped file is not writable, write mode is never entered; the call below
            // passes the data on and returns whatever the wrapped file answers.
            if (wrapped->isWritable()) {
                mode = Buffer_Write;
                resetBuffer();
            }
        }
        if (mode != Buffer_Write) {
            const int32_t done = wrapped->write(source, count);
            if (done > 0)
                filePos += done;
            return done;
        }
    }

    // Returning count here means that the bytes are held in the buffer, not that the wrapped file
    // has received them.
    if (BufferSize - bufferPos >= static_cast<uint32_t>(count)) {
        std::memcpy(buffer + bufferPos, source, static_cast<size_t>(count));
        bufferPos += static_cast<uint32_t>(count);
        return count;
    }
    // Older bytes must go out first to keep the file order. With 8000 pending, 300 more do not fit
    // in the remaining 184: the 8000 are written and the 300 start a new buffer. A block of 5000
    // would follow them directly.
    emptyBuffer();
    if (count <= DirectThreshold) {
        std::memcpy(buffer, source, static_cast<size_t>(count));
        bufferPos = static_cast<uint32_t>(count);
        return count;
    }
    const int32_t done = wrapped->write(source, count);
    if (done > 0)
        filePos += done;
    return done;
}

int64_t BufferedFile::position64()
{
    // With filePos 8184, 8184 bytes loaded and 100 consumed, the logical position is 100.
    if (mode == Buffer_Read)
        return filePos + bufferPos - dataSize;
    if (!wrapped)
        return 0;
    const int64_t at = wrapped->position64();
    return mode == Buffer_Write ? at + bufferPos : at;
}

int64_t BufferedFile::length64()
{
    if (!wrapped)
        return 0;
    int64_t size = wrapped->length64();
    if (mode == Buffer_Write && bufferPos > 0) {
        // Pending bytes will make the file at least this long; with none
        // pending the position alone (after a seek past the end) does not.
        const int64_t end = wrapped->position64() + bufferPos;
        if (end > size)
            size = end;
    }
    return size;
}

int32_t BufferedFile::bytesLeft()
{
    if (!wrapped)
        return 0;
    const int32_t left = wrapped->bytesLeft();
    // The wrapped file has already passed the read-ahead, so the unread bytes are added to its own
    // remainder.
    if (mode == Buffer_Read)
        return left + static_cast<int32_t>(dataSize - bufferPos);
    if (mode == Buffer_Write) {
        // Pending bytes will cover part of what follows the wrapped position: with 1000 left and
        // 300 pending, 700 remain. With 1200 pending, the file will grow and nothing remains.
        const int32_t rest = left - static_cast<int32_t>(bufferPos);
        return rest > 0 ? rest : 0;
    }
    return left;
}

int32_t BufferedFile::skip(int32_t count)
{
    if (!wrapped)
        return -1;
    int32_t inBuffer = 0;
    if (mode == Buffer_Read) {
        if (count < 0) {
            // Backwards: inside the buffered data only the buffer position
            // moves; further back the wrapped file is first put at the
            // logical position, since it stands after the buffered data.
            if (static_cast<int64_t>(bufferPos) + count >= 0) {
                bufferPos = static_cast<uint32_t>(static_cast<int64_t>(bufferPos) + count);
                return count;
            }
            emptyBuffer();
        } else {
            const uint32_t held = dataSize - bufferPos;
            // A forward skip uses up the read-ahead first. With 100 bytes held, a skip of 250
            // takes 100 here and leaves 150 for the wrapped file, which already stands right after
            // the buffered data.
            const uint32_t take = static_cast<uint32_t>(count) < held ? static_cast<uint32_t>(count) : held;
            bufferPos += take;
            inBuffer = static_cast<int32_t>(take);
            count -= inBuffer;
            if (count == 0)
                return inBuffer;
        }
    } else if (mode == Buffer_Write) {
        emptyBuffer();
    }
    const int32_t moved = wrapped->skip(count);
    // A backwards skip moves a negative distance; only -1 for any other
    // count reports a failure (for a count of -1 the two read alike).
    const bool failed = moved == -1 && count != -1;
    resetBuffer();
    // The position is read back instead of being computed, so filePos is right even after a failed
    // skip.
    const int64_t at = wrapped->position64();
    if (at >= 0)
        filePos = at;
    // Bytes already skipped inside the buffer count as partial success.
    if (failed)
        return inBuffer > 0 ? inBuffer : -1;
    return inBuffer + moved;
}

int64_t BufferedFile::seekTo64(int64_t offset, int32_t origin)
{
    if (!wrapped)
        return -1;
    if (mode == Buffer_Read) {
        // The buffer covers the file from here up to filePos. With filePos 10000 and 8184 bytes
        // loaded it starts at 1816, so a seek to 2000 only sets bufferPos to 184.
        const int64_t bufferStart = filePos - dataSize;
        if (origin == Seek_Current) {
            const int64_t target = static_cast<int64_t>(bufferPos) + offset;
            if (target >= 0 && target <= static_cast<int64_t>(dataSize)) {
                bufferPos = static_cast<uint32_t>(target);
                return bufferStart + bufferPos;
            }
            // Any other relative seek becomes an absolute one; the wrapped
            // file is moved there directly, without seeking back first.
            offset += bufferStart + bufferPos;
            origin = Seek_Start;
        } else if (origin == Seek_Start) {
            // A target equal to filePos is accepted too: it leaves the buffer fully consumed, and
            // the next read loads more.
            if (offset >= bufferStart && offset <= filePos) {
                bufferPos = static_cast<uint32_t>(offset - bufferStart);
                return offset;
            }
        } else {
            emptyBuffer();
        }
        // The buffered data goes only once the wrapped file has moved: a
        // failed seek leaves it, and the position, as they were.
        const int64_t result = wrapped->seekTo64(offset, origin);
        if (result >= 0) {
            resetBuffer();
            filePos = result;
        }
        return result;
    }
    // Pending bytes belong at the old position, so they are written before the wrapped file moves.
    emptyBuffer();
    const int64_t result = wrapped->seekTo64(offset, origin);
    // After a failed seek, filePos is taken from where the wrapped file really stands.
    filePos = result >= 0 ? result : wrapped->position64();
    return result;
}

bool BufferedFile::flush()
{
    if (!wrapped)
        return false;
    // The order matters: the wrapped file can flush only what it has been given. In read mode this
    // gives up the read-ahead.
    emptyBuffer();
    return wrapped->flush();
}

bool BufferedFile::close()
{
    if (!wrapped)
        return false;
    if (mode == Buffer_Read) {
        // Read-ahead is dropped without seeking back, since the position no longer matters once
        // the file closes; leaving read mode also keeps the destructor from trying it later.
        mode = Buffer_None;
        resetBuffer();
    } else if (mode == Buffer_Write) {
        // Pending bytes have to reach the wrapped file while it is still open.
        emptyBuffer();
    }
    return wrapped->close();
}

} // namespace LVR
