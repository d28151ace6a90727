// File streams over real files in a private temporary folder, and the
// UTF-8 / UTF-16 conversions.
#include "kernel/file.h"
#include "kernel/utf.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace LVR {
namespace {

namespace fs = std::filesystem;

// Pairs the runtime with a private folder. The helpers that make and read files use standard
// streams, so the expected bytes do not depend on the code under test.
class FileTest : public LVR::Test::RuntimeTest {
protected:
    void SetUp() override
    {
        // The folder is a member and exists before SetUp runs; a failed assertion here skips the
        // test body.
        ASSERT_FALSE(folder.path().empty());
        LVR::Test::RuntimeTest::SetUp();
    }

    std::string pathOf(const std::string& name) const { return (folder.path() / name).string(); }
    std::string makeFile(const std::string& name, const std::string& bytes) const
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // it before the path is handed out.
        std::ofstream(pathOf(name), std::ios::binary) << bytes;
        return pathOf(name);
    }
    std::string contentsOf(const std::string& path) const
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static Ptr<SysFile> openFile(const std::string& path, int32_t flags)
    {
        // adopt takes over the reference that new created instead of adding one. The file is
        // returned even when open fails, so callers check isOpen first.
        auto file = Ptr<SysFile>::adopt(new SysFile);
        file->open(path.c_str(), flags);
        return file;
    }

    LVR::Test::TempFolder folder{"lvr_file_test_"};
};

// Wraps a file and counts what reaches it, to see what a buffer above it asks.
class WatchedFile : public DelegatedFile {
public:
    explicit WatchedFile(File* file) : DelegatedFile(file) {}
    int32_t read(void* buffer, int32_t count) override
    {
        ++reads;
        // Keeps the size asked for, not the size returned, because the tests check how much a
        // buffer requests.
        lastReadSize = count;
        return DelegatedFile::read(buffer, count);
    }
    int32_t write(const void* buffer, int32_t count) override
    {
        ++writes;
        return DelegatedFile::write(buffer, count);
    }
    int32_t seekTo(int32_t offset, int32_t origin) override
    {
        // Both seek variants share one counter, so a test sees a seek whichever width the buffer
        // uses.
        ++seeks;
        return DelegatedFile::seekTo(offset, origin);
    }
    int64_t seekTo64(int64_t offset, int32_t origin) override
    {
        ++seeks;
        return DelegatedFile::seekTo64(offset, origin);
    }
    int reads = 0, writes = 0, seeks = 0;
    int32_t lastReadSize = 0;
};

TEST_F(FileTest, MissingFileLeavesSysFileClosedAndFailing)
{
    auto file = Ptr<SysFile>::adopt(new SysFile);
    EXPECT_FALSE(file->isOpen());
    EXPECT_EQ(file->errorCode(), 0x1001);

    EXPECT_FALSE(file->open(pathOf("absent.json").c_str(), File::Open_Read, 0444));
    EXPECT_FALSE(file->isOpen());
    EXPECT_EQ(file->errorCode(), 0x1001);
    EXPECT_EQ(file->path(), nullptr);
    char buffer[4];
    EXPECT_EQ(file->read(buffer, 4), -1);
    EXPECT_EQ(file->write(buffer, 4), -1);
    EXPECT_EQ(file->seekTo(0, File::Seek_Start), -1);
    // A closed file reports length 0, unlike read, write and seekTo, which give -1.
    EXPECT_EQ(file->length(), 0);
    EXPECT_FALSE(file->close());

    // Whatever the cause, a failed open reports "not found" on the SysFile;
    // the stream itself keeps the real cause.
    fs::create_directory(folder.path() / "sub");
    // Opening a directory for writing fails with EISDIR, a cause other than a missing file, which
    // shows the difference between the two classes.
    EXPECT_FALSE(file->open(pathOf("sub").c_str(), File::Open_Write, 0666));
    EXPECT_EQ(file->errorCode(), 0x1001);
    FILEFile direct(pathOf("sub").c_str(), File::Open_Write);
    EXPECT_FALSE(direct.isOpen());
    EXPECT_EQ(direct.errorCode(), 0x1003); // EISDIR
    FILEFile missing(pathOf("no/such/file").c_str(), File::Open_Read);
    EXPECT_EQ(missing.errorCode(), 0x1001);
}

TEST_F(FileTest, ErrnoMapsToFileErrors)
{
    // ENOENT, the two permission errors and ENOSPC have codes of their own; the other values
    // listed, 0 included, give 0x1003.
    const struct {
        int error;
        int32_t code;
    } cases[] = {{ENOENT, 0x1001}, {EACCES, 0x1002}, {EPERM, 0x1002}, {ENOSPC, 0x1004},
                 {EIO, 0x1003},    {EISDIR, 0x1003}, {EBADF, 0x1003}, {0, 0x1003}};
    for (const auto& c : cases)
        EXPECT_EQ(FileConstants::errorFromErrno(c.error), c.code) << "errno " << c.error;
}

TEST_F(FileTest, OpenFlagsChooseStreamMode)
{
    // Bit 1 reads, 2 writes, 4 truncates and 8 appends. Truncation wins over append, so 12 gives
    // "wb", and the read bit adds the plus, so 13 gives "w+b". Writing alone gives "r+b", since
    // "wb" would empty the file. 33 gives the same mode as 1.
    const struct {
        int32_t flags;
        const char* mode;
    } cases[] = {{1, "rb"},  {3, "r+b"}, {2, "r+b"}, {5, "w+b"}, {4, "wb"},  {6, "wb"},
                 {8, "ab"},  {9, "a+b"}, {10, "ab"}, {12, "wb"}, {33, "rb"}, {13, "w+b"}};
    for (const auto& c : cases)
        EXPECT_STREQ(FILEFile::streamMode(c.flags), c.mode) << "flags " << c.flags;

    // And the modes behave as such on real files.
    const std::string path = makeFile("modes.bin", "0123456789");
    {
        auto file = openFile(path, 5); // read + truncate
        ASSERT_TRUE(file->isOpen());
        EXPECT_EQ(file->length(), 0);
        EXPECT_FALSE(file->isWritable()) << "no write flag";
        // The write succeeds although isWritable is false: that answer follows the flags, while
        // mode "w+b" lets the stream accept bytes.
        EXPECT_EQ(file->write("ab", 2), 2);
        EXPECT_EQ(file->seekTo(0, File::Seek_Start), 0);
        char back[2];
        EXPECT_EQ(file->read(back, 2), 2);
        EXPECT_EQ(std::string(back, 2), "ab");
        EXPECT_TRUE(file->close());
    }
    {
        // The previous block left "ab" in the file, so appending gives "abcd".
        auto file = openFile(path, 8); // append
        ASSERT_TRUE(file->isOpen());
        EXPECT_EQ(file->write("cd", 2), 2);
        EXPECT_TRUE(file->close());
    }
    EXPECT_EQ(contentsOf(path), "abcd");
    {
        auto file = openFile(path, 3); // read + write, no truncation
        ASSERT_TRUE(file->isOpen());
        EXPECT_TRUE(file->isWritable());
        EXPECT_EQ(file->write("X", 1), 1);
        char rest[3];
        // C streams need a flush or a seek between a write and a read. The caller makes neither
        // here, and the read must still continue at offset 1 and return "bcd".
        EXPECT_EQ(file->read(rest, 3), 3);
        EXPECT_EQ(std::string(rest, 3), "bcd");
        // Now the switch goes the other way, from reading to writing, at offset 4, so "Y" extends
        // the file to five bytes.
        EXPECT_EQ(file->write("Y", 1), 1);
        EXPECT_TRUE(file->close());
    }
    EXPECT_EQ(contentsOf(path), "XbcdY");
}

TEST_F(FileTest, LengthPositionSeekSkipAndBytesLeft)
{
    const std::string path = makeFile("ten.bin", "0123456789");
    auto file = openFile(path, File::Open_Read);
    ASSERT_TRUE(file->isOpen());
    EXPECT_STREQ(file->path(), path.c_str());
    EXPECT_FALSE(file->isWritable());

    EXPECT_EQ(file->seekTo(0, File::Seek_Start), 0); // already there
    char three[3];
    ASSERT_EQ(file->read(three, 3), 3);
    EXPECT_EQ(file->length(), 10);
    EXPECT_EQ(file->length64(), 10);
    EXPECT_EQ(file->position(), 3) << "length leaves the position alone";
    EXPECT_EQ(file->bytesLeft(), 7);
    // skip returns the distance moved, here 4 from offset 3, whereas seekTo returns the new
    // position.
    EXPECT_EQ(file->skip(4), 4);
    EXPECT_EQ(file->position64(), 7);
    // From the end, 10 - 2 gives 8; the next line goes back 5 from there to 3.
    EXPECT_EQ(file->seekTo(-2, File::Seek_End), 8);
    EXPECT_EQ(file->seekTo(-5, File::Seek_Current), 3);
    EXPECT_EQ(file->seekTo64(9, File::Seek_Start), 9);
    // A target before the start is refused with -1, and the position stays at the 9 set just
    // before.
    EXPECT_EQ(file->seekTo(-1, File::Seek_Start), -1);
    EXPECT_EQ(file->position(), 9);

    // A short read returns what there was and records an error.
    char rest[8];
    // Offset 9 of 10 leaves a single byte, so eight are asked for and one comes back.
    EXPECT_EQ(file->read(rest, 8), 1);
    EXPECT_EQ(rest[0], '9');
    EXPECT_EQ(file->write("x", 1), 0) << "opened for reading only";
    EXPECT_NE(file->errorCode(), 0);
    EXPECT_EQ(file->bytesLeft(), 0);
    EXPECT_EQ(file->errorCode(), 0) << "a successful bytesLeft clears the error";
}

TEST_F(FileTest, CloseReturnsToTheClosedState)
{
    const std::string path = makeFile("c.bin", "abc");
    auto file = openFile(path, File::Open_Read);
    ASSERT_TRUE(file->isOpen());
    // After close the error code and the null path match those of a SysFile that was not opened
    // yet, as in the missing file test.
    EXPECT_TRUE(file->close());
    EXPECT_FALSE(file->isOpen());
    EXPECT_EQ(file->errorCode(), 0x1001);
    EXPECT_EQ(file->path(), nullptr);
    EXPECT_FALSE(file->close()) << "closing a closed file";

    // The object can be opened again.
    EXPECT_TRUE(file->open(path.c_str(), File::Open_Read));
    char b[3];
    EXPECT_EQ(file->read(b, 3), 3);
}

TEST_F(FileTest, FailedCloseIsReportedNotHidden)
{
    // Bytes held in the stream's buffer cannot be written to /dev/full: the
    // failure appears at close and must not be reported as success.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    auto file = openFile("/dev/full", File::Open_Write);
    ASSERT_TRUE(file->isOpen());
    // The write reports all 6 bytes because they fit in the stream's buffer; the device has not
    // refused them yet.
    EXPECT_EQ(file->write("abcdef", 6), 6);
    EXPECT_FALSE(file->close());
    // Even a failed close leaves the file closed, so there is nothing left to retry.
    EXPECT_FALSE(file->isOpen());

    FILEFile stream("/dev/full", File::Open_Write);
    ASSERT_TRUE(stream.isOpen());
    EXPECT_EQ(stream.write("abcdef", 6), 6);
    EXPECT_FALSE(stream.close());
    // Writing to /dev/full fails with ENOSPC, which maps to 0x1004.
    EXPECT_EQ(stream.errorCode(), 0x1004);
    EXPECT_FALSE(stream.close()) << "the stream is gone; it is not closed twice";
}

TEST_F(FileTest, CopyFromCopiesAcrossTheChunkSize)
{
    std::string big(40000, '\0');
    // A varying pattern, so that lost or shifted bytes show up in the comparison.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + 3);
    const std::string source = makeFile("src.bin", big);
    auto in = openFile(source, File::Open_Read);
    auto out = openFile(pathOf("dst.bin"), File::Open_Write | File::Open_Truncate);
    ASSERT_TRUE(in->isOpen() && out->isOpen());
    // The result is the number of bytes copied, not the 50000 asked for; running out of source is
    // not a failure.
    EXPECT_EQ(out->copyFrom(in.get(), 50000), 40000) << "stops when the source runs dry";
    EXPECT_TRUE(out->close());
    EXPECT_EQ(contentsOf(pathOf("dst.bin")), big);

    auto closed = Ptr<SysFile>::adopt(new SysFile);
    // A closed target gives -1, which sets it apart from a copy of nothing.
    EXPECT_EQ(closed->copyFrom(in.get(), 10), -1);
}

TEST_F(FileTest, BufferedReadsAheadAndSeeksInsideTheBuffer)
{
    std::string bytes(40000, '\0');
    // The i / 2000 term breaks the repetition every 26 bytes. Offset 2002 is a multiple of 26 like
    // offset 0, yet holds 'b' instead of 'a', so a read from the wrong place is noticed.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('a' + i % 26 + i / 2000);
    const std::string path = makeFile("buffered.bin", bytes);
    // Three layers: the buffer on top, the counter in the middle and the real stream below.
    // Comparing buffered with stream shows the logical position against the physical one.
    auto stream = Ptr<File>::adopt(new FILEFile(path.c_str(), File::Open_Read));
    auto watched = Ptr<WatchedFile>::adopt(new WatchedFile(stream.get()));
    auto buffered = Ptr<BufferedFile>::adopt(new BufferedFile(watched.get()));

    char ten[10];
    ASSERT_EQ(buffered->read(ten, 10), 10);
    EXPECT_EQ(std::string(ten, 10), bytes.substr(0, 10));
    EXPECT_EQ(watched->reads, 1);
    // Ten bytes were asked for, but the buffer fills itself with 8184.
    EXPECT_EQ(watched->lastReadSize, 8184);
    EXPECT_EQ(stream->position(), 8184) << "read ahead";
    EXPECT_EQ(buffered->position(), 10);
    // Counted from the logical position, 40000 - 10, not from the 8184 the stream has reached.
    EXPECT_EQ(buffered->bytesLeft(), 39990);

    EXPECT_EQ(buffered->seekTo(0, File::Seek_Start), 0);
    EXPECT_EQ(buffered->seekTo(5, File::Seek_Current), 5);
    EXPECT_EQ(buffered->skip(5), 5);
    EXPECT_EQ(buffered->skip(-4), -4) << "backwards inside the buffer";
    // 0, then 5, then 10 after the skip, then back 4 to 6; the next skip returns to 10, where the
    // second read starts.
    EXPECT_EQ(buffered->position(), 6);
    EXPECT_EQ(buffered->skip(4), 4);
    EXPECT_EQ(watched->seeks, 0) << "seeks inside the buffer stay there";
    ASSERT_EQ(buffered->read(ten, 10), 10);
    EXPECT_EQ(std::string(ten, 10), bytes.substr(10, 10));
    EXPECT_EQ(watched->reads, 1);

    // Up to 4096 bytes beyond the buffered data refill the buffer...
    std::vector<char> large(13000);
    // From offset 20 the buffer still holds 8184 - 20 = 8164 bytes. The missing 836 are below the
    // 4096 limit, so a second fill of 8184 follows and the buffer then covers 8184 to 16368.
    ASSERT_EQ(buffered->read(large.data(), 9000), 9000);
    EXPECT_TRUE(std::string(large.data(), 9000) == bytes.substr(20, 9000));
    EXPECT_EQ(watched->reads, 2);
    EXPECT_EQ(watched->lastReadSize, 8184);
    EXPECT_EQ(buffered->position(), 9020);
    // ... more go straight to the file after what the buffer holds.
    EXPECT_EQ(buffered->seekTo(9010, File::Seek_Start), 9010);
    EXPECT_EQ(watched->seeks, 0) << "9010 is inside the buffered 8184 ... 16368";
    // From 9010 the buffer gives 16368 - 9010 = 7358 bytes. The other 4642 exceed 4096, so they
    // are read directly into the caller's memory in one request of that size.
    ASSERT_EQ(buffered->read(large.data(), 12000), 12000);
    EXPECT_TRUE(std::string(large.data(), 12000) == bytes.substr(9010, 12000));
    EXPECT_EQ(watched->reads, 3);
    EXPECT_EQ(watched->lastReadSize, 12000 - (16368 - 9010));
    EXPECT_EQ(buffered->position(), 21010);

    // A seek outside the buffer reaches the file.
    EXPECT_EQ(buffered->seekTo(39995, File::Seek_Start), 39995);
    // Only 5 bytes lie between 39995 and the end at 40000.
    EXPECT_EQ(buffered->read(ten, 10), 5);
    EXPECT_EQ(std::string(ten, 5), bytes.substr(39995, 5));
    // A seek from the end counts from the file's length: 40000 - 20 is 39980.
    EXPECT_EQ(buffered->seekTo(-20, File::Seek_End), 39980);
    EXPECT_EQ(buffered->read(ten, 3), 3);
    EXPECT_EQ(std::string(ten, 3), bytes.substr(39980, 3));
    EXPECT_EQ(buffered->length(), 40000);
}

TEST_F(FileTest, BufferedSeekThatFailsKeepsThePositionAndTheData)
{
    std::string bytes(20000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    const std::string path = makeFile("failed_seek.bin", bytes);
    // Each seek lands before the start of the file, which the stream refuses.
    const struct {
        // The targets are -5, 10 - 100 = -90 and 20000 - 30000 = -10000, one for each origin.
        int32_t offset;
        int32_t origin;
    } seeks[] = {{-5, File::Seek_Start}, {-100, File::Seek_Current}, {-30000, File::Seek_End}};
    for (const auto& seek : seeks) {
        SCOPED_TRACE(testing::Message() << "seek " << seek.offset << " from " << seek.origin);
        auto stream = Ptr<File>::adopt(new FILEFile(path.c_str(), File::Open_Read));
        auto buffered = Ptr<BufferedFile>::adopt(new BufferedFile(stream.get()));
        char ten[10];
        ASSERT_EQ(buffered->read(ten, 10), 10);
        EXPECT_EQ(buffered->seekTo(seek.offset, seek.origin), -1);
        // By now the stream itself has read ahead of offset 10. After a refused seek the buffer
        // must still give its own logical position and hand out the bytes that follow it.
        EXPECT_EQ(buffered->position(), 10);
        EXPECT_EQ(buffered->bytesLeft(), 19990);
        ASSERT_EQ(buffered->read(ten, 10), 10);
        EXPECT_EQ(std::string(ten, 10), bytes.substr(10, 10));
    }
}

TEST_F(FileTest, BufferedWritesAreHeldUntilEmptied)
{
    const std::string path = pathOf("written.bin");
    auto file = openFile(path, File::Open_Read | File::Open_Write | File::Open_Truncate | File::Open_Buffered);
    ASSERT_TRUE(file->isOpen());
    EXPECT_EQ(file->write("hello ", 6), 6);
    EXPECT_EQ(file->write("world", 5), 5);
    // contentsOf opens the file separately, so it sees just what has left the buffer.
    EXPECT_EQ(contentsOf(path), "") << "still pending in the buffer";
    EXPECT_EQ(file->position(), 11);
    EXPECT_EQ(file->length(), 11) << "pending bytes count towards the length";
    EXPECT_TRUE(file->flush());
    EXPECT_EQ(contentsOf(path), "hello world");

    // Switching from reading to writing puts the write at the logical position.
    EXPECT_EQ(file->seekTo(0, File::Seek_Start), 0);
    char five[5];
    ASSERT_EQ(file->read(five, 5), 5);
    // The read of five has also pulled the rest of the 11 bytes into the buffer, leaving the file
    // beyond offset 5. The write must first go back there, or "!" would land after "world".
    EXPECT_EQ(file->write("!", 1), 1);
    EXPECT_EQ(file->position(), 6);
    const std::string big(6000, 'z');
    EXPECT_EQ(file->write(big.data(), 6000), 6000);
    // The 6000 bytes start at offset 6 and overwrite "world", so the length is 6 + 6000 and not 11
    // + 6000.
    EXPECT_EQ(file->length(), 6006);
    EXPECT_TRUE(file->close());
    EXPECT_TRUE(contentsOf(path) == "hello!" + big);
}

// The buffered file must behave exactly like the plain stream for any mix of
// reads, writes, seeks and skips.
TEST_F(FileTest, BufferedFileMatchesThePlainStream)
{
    // The fixed seed repeats the same sequence in each run, so a failing step can be reproduced
    // from the trace.
    std::mt19937 random(1234);
    std::string initial(30000, '\0');
    for (char& c : initial)
        c = static_cast<char>(random());
    const std::string plainPath = makeFile("plain.bin", initial);
    const std::string bufferedPath = makeFile("buffered.bin", initial);
    auto plain = openFile(plainPath, File::Open_Read | File::Open_Write);
    auto buffered = openFile(bufferedPath, File::Open_Read | File::Open_Write | File::Open_Buffered);
    ASSERT_TRUE(plain->isOpen() && buffered->isOpen());

    std::vector<char> a(12000), b(12000);
    for (int step = 0; step < 3000; ++step) {
        const int op = static_cast<int>(random() % 6);
        // The sizes lie on both sides of the buffer's limits: 4000 and 4097 around 4096, and 9000
        // above the fill of 8184.
        const int sizes[] = {1, 7, 100, 4000, 4097, 9000};
        const int32_t n = sizes[random() % 6];
        // Names the step, operation and size in any failure message below, since the loop alone
        // would not show which one diverged.
        SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) + " n " + std::to_string(n));
        switch (op) {
        case 0:
        case 1: {
            const int32_t ra = plain->read(a.data(), n);
            const int32_t rb = buffered->read(b.data(), n);
            ASSERT_EQ(ra, rb);
            // Compares just the bytes read; a negative result counts as 0, because converting it
            // to size_t would give a huge length.
            ASSERT_EQ(0, std::memcmp(a.data(), b.data(), static_cast<size_t>(ra > 0 ? ra : 0)));
            break;
        }
        case 2: {
            for (int32_t i = 0; i < n; ++i)
                a[static_cast<size_t>(i)] = static_cast<char>(random());
            // Both files get the same bytes from a, so their contents stay comparable.
            ASSERT_EQ(plain->write(a.data(), n), buffered->write(a.data(), n));
            break;
        }
        case 3: {
            // Reaches up to 31999, so targets beyond the initial 30000 bytes occur as well.
            const int32_t to = static_cast<int32_t>(random() % 32000);
            ASSERT_EQ(plain->seekTo(to, File::Seek_Start), buffered->seekTo(to, File::Seek_Start));
            break;
        }
        case 4: {
            const int32_t by = static_cast<int32_t>(random() % 200) - 100;
            // The offset lies between -100 and 99; one that would land before the start is left
            // out here, and the failed seek test covers that case.
            if (plain->position() + by < 0)
                break;
            ASSERT_EQ(plain->seekTo(by, File::Seek_Current), buffered->seekTo(by, File::Seek_Current));
            break;
        }
        case 5: {
            if (random() % 2) {
                // Backwards too, also past the start of the file.
                const int32_t by = n % 300 - (random() % 2 ? 0 : 200);
                ASSERT_EQ(plain->skip(by), buffered->skip(by));
            } else {
                // Past the end the stream reports a negative count and the
                // buffered file with pending writes 0.
                ASSERT_EQ(std::max(0, plain->bytesLeft()), std::max(0, buffered->bytesLeft()));
            }
            break;
        }
        }
        // Checked after each step, so a divergence is reported where it arises and not many
        // operations later.
        ASSERT_EQ(plain->position(), buffered->position());
        ASSERT_EQ(plain->length(), buffered->length());
    }
    // Both must be closed before the contents are compared, since bytes may still be waiting in
    // their buffers.
    EXPECT_TRUE(plain->close());
    EXPECT_TRUE(buffered->close());
    EXPECT_EQ(contentsOf(plainPath), contentsOf(bufferedPath));
}

TEST_F(FileTest, Utf8PathsOpenAsTheyStand)
{
    // The literal is split after \xB6 because a hex escape takes in all hex digits that follow,
    // and the 'f' of "fil" is one.
    const std::string name = "pr\xC3\xB6" "fil \xF0\x9F\x98\x80.json";
    const std::string path = makeFile(name, "{}");
    auto file = openFile(path, File::Open_Read);
    ASSERT_TRUE(file->isOpen());
    EXPECT_EQ(file->length(), 2);
    EXPECT_STREQ(file->path(), path.c_str());
}

TEST(UtfTest, DecodesUtf8ToUtf16)
{
    // Input with a known lead byte gives one replacement for the whole sequence, while bytes of no
    // known form give one each, as the FE FF row shows.
    const struct {
        const char* utf8;
        std::u16string units;
    } cases[] = {
        {"A", u"A"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xEF\xBF\xBD", u"\uFFFD"},
        {"\xEF\xBF\xBE", u"\uFFFE"},
        {"\xEF\xBF\xBF", u"\uFFFD"},                 // U+FFFF and above become U+FFFD
        {"\xF0\x9F\x98\x80x", u"\uFFFDx"},           // no surrogate pairs
        {"\xF8\x88\x80\x80\x80", u"\uFFFD"},         // five bytes
        {"\xFC\x84\x80\x80\x80\x80", u"\uFFFD"},     // six bytes
        {"\xC0\x80", u"\uFFFD"},                     // over-long NUL
        {"\xE0\x81\x81", u"\uFFFD"},                 // over-long 'A'
        {"\x80" "A", u"\uFFFDA"},                    // continuation without lead
        {"\xFE\xFF", u"\uFFFD\uFFFD"},               // no known form
        {"\xC3" "A", u"\uFFFDA"},                    // missing continuation
        {"\xE2\x82", u"\uFFFD"},                     // cut short by the end
        {"\xED\xA0\xBD", std::u16string(1, char16_t(0xD83D))}, // a surrogate value passes as a unit
    };
    for (const auto& c : cases) {
        const size_t bytes = std::strlen(c.utf8);
        // No row yields more units than it has bytes, so bytes + 1 leaves room for the terminator.
        // The 0x7777 fill makes a missing terminator visible.
        std::vector<char16_t> out(bytes + 1, 0x7777);
        const size_t n = decodeUtf8(out.data(), c.utf8, bytes);
        EXPECT_EQ(std::u16string(out.data(), n), c.units) << c.utf8;
        EXPECT_EQ(out[n], 0) << "terminated";
        // The measuring function must agree with the decoder on malformed input too, since callers
        // may size a buffer with it; neither count includes the terminator.
        EXPECT_EQ(utf16LengthOf(c.utf8, bytes), n);
    }
}

TEST(UtfTest, EncodesEachUnitOnItsOwn)
{
    // The rows sit at the edges of the one, two and three byte forms: 7F and 80, 7FF and 800, and
    // FFFF.
    const struct {
        std::u16string units;
        const char* utf8;
    } cases[] = {
        {u"A", "A"},
        {u"\u007F", "\x7F"},
        {u"\u0080", "\xC2\x80"},
        {u"\u07FF", "\xDF\xBF"},
        {u"\u0800", "\xE0\xA0\x80"},
        {u"\uFFFF", "\xEF\xBF\xBF"},
        {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"}, // each surrogate in three bytes
    };
    for (const auto& c : cases) {
        // A unit takes at most three bytes, plus one for the terminator. The emoji is two units,
        // D83D and DE00, and so six bytes. The 'Q' fill shows whether the terminator was written.
        std::vector<char> out(c.units.size() * 3 + 1, 'Q');
        const size_t n = encodeUtf8(out.data(), c.units.c_str());
        EXPECT_EQ(std::string(out.data(), n), c.utf8);
        EXPECT_EQ(out[n], '\0');
        EXPECT_EQ(utf8LengthOf(c.units.data(), c.units.size()), n);
    }
    // Round trip of text in the BMP.
    const char* text = "Lentis \xC3\xA9t\xC3\xA9 \xE2\x82\xAC";
    char16_t wide[64];
    // Called without a length, so the decoder stops at the terminating zero of the text. Its 16
    // bytes become 12 units, well within the 64 of each array.
    decodeUtf8(wide, text);
    char back[64];
    encodeUtf8(back, wide);
    EXPECT_STREQ(back, text);
}

} // namespace
} // namespace LVR
