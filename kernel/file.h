// File streams: one reference-counted virtual interface (File) over the C
// stdio functions (FILEFile), the object callers hold (SysFile), a stand-in
// whose operations all fail while nothing is open (UnopenedFile) and a
// read/write buffer that can sit between them (BufferedFile).
//
// Positions and lengths are byte counts; an integer result of -1 reports
// failure. Positions and lengths are 32-bit underneath; the 64-bit operations
// widen them.
#pragma once

#include "kernel/ref_count.h"
#include "kernel/string.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace LVR {

class FileConstants {
public:
    enum FileOpenFlag : int32_t {
        Open_Read = 1,
        Open_Write = 2,
        Open_Truncate = 4,
        Open_Append = 8,
        Open_Buffered = 32,
    };

    enum FileOrigin : int32_t {
        Seek_Start = 0,
        Seek_Current = 1,
        Seek_End = 2,
    };

    enum FileError : int32_t {
        Error_None = 0,
        Error_NotFound = 0x1001,
        Error_AccessDenied = 0x1002,
        Error_IOError = 0x1003,
        Error_DiskFull = 0x1004,
    };

    // The file error for an errno value.
    static FileError errorFromErrno(int error);
};

using FileOpenFlag = FileConstants::FileOpenFlag;
using FileOrigin = FileConstants::FileOrigin;
using FileError = FileConstants::FileError;

class File : public RefCountBase<File>, public FileConstants {
public:
    ~File() override = default;

    // The path given at open, or null.
    virtual const char* path() = 0;
    virtual bool isOpen() = 0;
    // Open and opened with the write flag.
    virtual bool isWritable() = 0;
    virtual int32_t position() = 0;
    virtual int64_t position64() = 0;
    virtual int32_t length() = 0;
    virtual int64_t length64() = 0;
    // The FileError of the last failure.
    virtual int32_t errorCode() = 0;
    virtual int32_t write(const void* buffer, int32_t count) = 0;
    virtual int32_t read(void* buffer, int32_t count) = 0;
    virtual int32_t skip(int32_t count) = 0;
    // Bytes between the position and the end.
    virtual int32_t bytesLeft() = 0;
    virtual bool flush() = 0;
    virtual int32_t seekTo(int32_t offset, int32_t origin) = 0;
    virtual int64_t seekTo64(int64_t offset, int32_t origin) = 0;
    // Copies up to count bytes read from source into this file; returns the
    // bytes written.
    virtual int32_t copyFrom(File* source, int32_t count) = 0;
    virtual bool close() = 0;

protected:
    // The copy loop shared by the stream and the buffered file.
    int32_t copyThroughBuffer(File* source, int32_t count);
};

// Every operation fails: the stand-in while nothing is open.
class UnopenedFile : public File {
public:
    const char* path() override { return nullptr; }
    bool isOpen() override { return false; }
    bool isWritable() override { return false; }
    int32_t position() override { return 0; }
    int64_t position64() override { return 0; }
    int32_t length() override { return 0; }
    int64_t length64() override { return 0; }
    int32_t errorCode() override { return Error_NotFound; }
    int32_t write(const void*, int32_t) override { return -1; }
    int32_t read(void*, int32_t) override { return -1; }
    int32_t skip(int32_t) override { return 0; }
    int32_t bytesLeft() override { return 0; }
    bool flush() override { return false; }
    int32_t seekTo(int32_t, int32_t) override { return -1; }
    int64_t seekTo64(int64_t, int32_t) override { return -1; }
    int32_t copyFrom(File*, int32_t) override { return -1; }
    bool close() override { return false; }
};

// A stdio stream opened on a UTF-8 path.
class FILEFile : public File {
public:
    // Opens the path at once; isOpen() tells whether that worked and
    // errorCode() why not.
    FILEFile(const char* path, int32_t flags);
    ~FILEFile() override;

    // The stdio mode for open flags: truncate -> "w+b" (with read) or "wb";
    // else append -> "a+b" (with read) or "ab"; else write -> "r+b"; else "rb".
    static const char* streamMode(int32_t flags);

    const char* path() override { return filePath.c_str(); }
    bool isOpen() override { return opened; }
    bool isWritable() override { return opened && (openFlags & Open_Write); }
    int32_t position() override;
    int64_t position64() override { return position(); }
    int32_t length() override;
    int64_t length64() override { return length(); }
    int32_t errorCode() override { return error; }
    int32_t write(const void* buffer, int32_t count) override;
    int32_t read(void* buffer, int32_t count) override;
    int32_t skip(int32_t count) override;
    int32_t bytesLeft() override;
    bool flush() override;
    int32_t seekTo(int32_t offset, int32_t origin) override;
    int64_t seekTo64(int64_t offset, int32_t origin) override;
    int32_t copyFrom(File* source, int32_t count) override { return copyThroughBuffer(source, count); }
    bool close() override;

private:
    enum LastOperation : int32_t { Op_None = 0, Op_Read = 1, Op_Write = 2 };

    void recordError() { error = errorFromErrno(errno); }

    String filePath;
    bool opened = false;
    std::FILE* stream = nullptr;
    int32_t openFlags = 0;
    int32_t error = Error_None;
    int32_t lastOperation = Op_None;
};

// Forwards every operation to the file it wraps (which may be null).
class DelegatedFile : public File {
public:
    explicit DelegatedFile(File* wrapped) : wrapped(wrapped) {}

    const char* path() override { return wrapped ? wrapped->path() : nullptr; }
    bool isOpen() override { return wrapped && wrapped->isOpen(); }
    bool isWritable() override { return wrapped && wrapped->isWritable(); }
    int32_t position() override { return wrapped ? wrapped->position() : 0; }
    int64_t position64() override { return wrapped ? wrapped->position64() : 0; }
    int32_t length() override { return wrapped ? wrapped->length() : 0; }
    int64_t length64() override { return wrapped ? wrapped->length64() : 0; }
    int32_t errorCode() override { return wrapped ? wrapped->errorCode() : int32_t(Error_NotFound); }
    int32_t write(const void* buffer, int32_t count) override { return wrapped ? wrapped->write(buffer, count) : -1; }
    int32_t read(void* buffer, int32_t count) override { return wrapped ? wrapped->read(buffer, count) : -1; }
    int32_t skip(int32_t count) override { return wrapped ? wrapped->skip(count) : 0; }
    int32_t bytesLeft() override { return wrapped ? wrapped->bytesLeft() : 0; }
    bool flush() override { return wrapped && wrapped->flush(); }
    int32_t seekTo(int32_t offset, int32_t origin) override { return wrapped ? wrapped->seekTo(offset, origin) : -1; }
    int64_t seekTo64(int64_t offset, int32_t origin) override
    {
        return wrapped ? wrapped->seekTo64(offset, origin) : -1;
    }
    int32_t copyFrom(File* source, int32_t count) override { return wrapped ? wrapped->copyFrom(source, count) : -1; }
    bool close() override { return wrapped && wrapped->close(); }

protected:
    // Takes a reference of its own.
    Ptr<File> wrapped;
};

// The file object callers hold: closed (wrapping an UnopenedFile) after
// construction and after close, open between a successful open and close.
class SysFile : public DelegatedFile {
public:
    SysFile();

    // mode (a permission mode) is accepted and not used. With the buffered
    // flag the stream is wrapped in a BufferedFile.
    bool open(const char* path, int32_t flags, int32_t mode = 0666);

    // False when nothing is open. Otherwise closes the file, goes back to the
    // closed state and returns whether the stream closed cleanly.
    bool close() override;
};

// Buffers reads (read-ahead) or writes (pending bytes), never both.
class BufferedFile : public DelegatedFile {
public:
    static constexpr uint32_t BufferSize = 8184;
    // Transfers larger than this that do not fit bypass the buffer.
    static constexpr int32_t DirectThreshold = 4096;

    explicit BufferedFile(File* wrapped);
    ~BufferedFile() override;

    int32_t position() override { return static_cast<int32_t>(position64()); }
    int64_t position64() override;
    int32_t length() override { return static_cast<int32_t>(length64()); }
    int64_t length64() override;
    int32_t write(const void* buffer, int32_t count) override;
    int32_t read(void* buffer, int32_t count) override;
    int32_t skip(int32_t count) override;
    int32_t bytesLeft() override;
    bool flush() override;
    int32_t seekTo(int32_t offset, int32_t origin) override { return static_cast<int32_t>(seekTo64(offset, origin)); }
    int64_t seekTo64(int64_t offset, int32_t origin) override;
    int32_t copyFrom(File* source, int32_t count) override { return copyThroughBuffer(source, count); }
    bool close() override;

private:
    enum BufferMode : int32_t { Buffer_None = 0, Buffer_Read = 1, Buffer_Write = 2 };

    // Read mode: puts the wrapped file back at the logical position and drops
    // the read-ahead. Write mode: writes the pending bytes out.
    void emptyBuffer();
    void resetBuffer() { bufferPos = dataSize = 0; }

    unsigned char* buffer = nullptr;
    int32_t mode = Buffer_None;
    uint32_t bufferPos = 0;
    uint32_t dataSize = 0;
    // Read mode: the wrapped file's position, just after the buffered data.
    int64_t filePos = 0;
};

} // namespace LVR
