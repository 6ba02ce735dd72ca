// Uploads into V3 and V4 tables that end before their last line: their terminal leaves, the
// program stops, or a write fails. A terminal that was told nothing was stored sends its upload
// again, so a stopped upload must leave the table as it found it; a failed write keeps what it
// stored before.

#include "FaultSupport.h"

#include "Helpers.h"
#include "PDebugLog.h"
#include "TestSeams.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <ostream>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

enum class Kind { V3, SortedV3, V4 };
enum class Ending { Reset, ProgramStop, FailedWrite };

struct UploadRow
{
    const char *name;
    Kind kind;
    Ending ending;
};

void PrintTo(const UploadRow &row, std::ostream *out)
{
    *out << row.name;
}

// A V3 record: a text of 12 bytes and a number with 2 decimals.
constexpr int kV3RecordLength = 16;
constexpr int kOldV3Records = 10;

QByteArray word(quint32 value)
{
    char bytes[4];
    writeUInt32BE(bytes, value);
    return QByteArray(bytes, 4);
}

// Many lines: the upload is still under way when it is stopped, even in a fast build.
QByteArray lines(int count)
{
    QByteArray text;
    text.reserve(count * 26);
    for (int i = 0; i < count; ++i)
        text += "item" + QByteArray::number(i) + ";" + QByteArray::number(i % 1000) + ".25;1,5\r\n";
    return text;
}

// The text field of record `n` as the upload of lines(...) writes it.
QByteArray itemField(int n)
{
    return ("item" + QByteArray::number(n)).leftJustified(12, ' ');
}

// A table that holds records already; the V4 index also ends in a stray part of an entry, as a
// crash may leave it.
bool makeTable(Kind kind, const QString &table, int v3Records = kOldV3Records)
{
    if (kind == Kind::V4) {
        QByteArray bin = goodsHeader();
        QByteArray ind;
        for (const QByteArray &record : {QByteArray("old one"), QByteArray("old two")}) {
            ind += word(quint32(bin.size())) + word(quint32(record.size() + 1));
            bin += record + '\0';
        }
        return writeAll(table + ".bin", bin) && writeAll(table + ".ind", ind + "\7\7\7");
    }
    QByteArray bin;
    for (int i = 0; i < v3Records; ++i)
        bin += QByteArray("old record").leftJustified(12, ' ') + word(quint32(i));
    return writeAll(table + ".hdr", QByteArray("\x02\x01\x0C\x00\x00\x02\x02\x00\x00", 9))
        && writeAll(table + ".bin", bin);
}

class StoppedUpload : public FaultTest, public ::testing::WithParamInterface<UploadRow>
{
protected:
    void TearDown() override
    {
        platform::armWriteFaultForTesting(0);
        FaultTest::TearDown();
    }

    static QString companion(Kind kind) { return kind == Kind::V4 ? QStringLiteral(".ind") : QStringLiteral(".hdr"); }
};

TEST_P(StoppedUpload, LeavesTheTableAsItWasUnlessAWriteFailed)
{
    const UploadRow &row = GetParam();
    const QString table = dir.file(QStringLiteral("GOODS"));
    const QString text = dir.file(QStringLiteral("LINES.TXT"));
    // The sorted upload reads every line before it writes a record.
    ASSERT_TRUE(writeAll(text, lines(row.kind == Kind::SortedV3 ? 300000 : 1000000)) && makeTable(row.kind, table));
    const QByteArray binBefore = readAll(table + ".bin");
    const QByteArray companionBefore = readAll(table + companion(row.kind));
    const QByteArray upload =
        Request(row.kind == Kind::V4 ? "ConvertTableTextToBin" : "ConvertTableV3TextToBin")
            .str(terminalPath(text))
            .str(terminalPath(table));
    if (row.ending == Ending::FailedWrite) {
        // V3: the fiftieth record; V4: the data of the fifth block.
        platform::armWriteFaultForTesting(row.kind == Kind::V4 ? 9 : 50);
    }
    markBaseline();

    Client terminal;
    QByteArray sortSet, reply;
    ASSERT_TRUE(runBeside([&]() {
        if (!terminal.connectTo(port))
            return;
        // An upload of many lines may take long in a sanitizer build on a loaded machine.
        const timeval patient{120, 0};
        ::setsockopt(terminal.fd(), SOL_SOCKET, SO_RCVTIMEO, &patient, sizeof patient);
        if (row.kind == Kind::SortedV3)
            sortSet = terminal.call(Request("SetFuture").str(QByteArray("SetSortV3Table")).str(QByteArray("1")));
        if (row.ending == Ending::FailedWrite)
            reply = terminal.call(upload);
        else
            terminal.sendPacket(upload);
    }, 150000));
    if (row.kind == Kind::SortedV3) {
        ASSERT_EQ(sortSet, hex("00000001"));
    }
    if (row.ending != Ending::FailedWrite) {
        // Stopped once the upload has stored records of its own: the table has grown.
        ASSERT_TRUE(waitFor([&]() { return QFileInfo(table + ".bin").size() > binBefore.size(); }, 60000));
        if (row.ending == Ending::Reset)
            resetConnection(terminal);
        else
            front.teardown();
    }
    terminal.close();
    ASSERT_TRUE(sessionsGone(60000));
    if (row.ending == Ending::ProgramStop) {
        // Started again, the program listens as before.
        server->start();
        ASSERT_TRUE(server->running);
    }
    expectNothingLeft();

    const QByteArray binAfter = readAll(table + ".bin");
    const QByteArray companionAfter = readAll(table + companion(row.kind));
    if (row.ending != Ending::FailedWrite) {
        EXPECT_EQ(binAfter.size(), binBefore.size());
        EXPECT_TRUE(binAfter == binBefore) << "the table's records are as before the upload";
        EXPECT_EQ(companionAfter, companionBefore);
        return;
    }
    EXPECT_EQ(reply, hex("00000000"));
    if (row.kind == Kind::V4) {
        EXPECT_TRUE(binAfter.startsWith(binBefore));
        EXPECT_EQ(binAfter.mid(binBefore.size(), 6), QByteArray("item0\0", 6));
        EXPECT_TRUE(companionAfter.startsWith(companionBefore.left(16))) << "the old entries stay";
        EXPECT_EQ(companionAfter.size() % 8, 0) << "the stray part gave way to whole entries";
        EXPECT_GT(companionAfter.size(), 16) << "the records stored before the failed write stay";
        return;
    }
    // V3: the records before the failed one took the place of the old ones and went on after them.
    EXPECT_EQ(companionAfter, companionBefore);
    EXPECT_EQ(binAfter.size(), 49 * kV3RecordLength);
    EXPECT_TRUE(binAfter.startsWith(itemField(0)));
    EXPECT_FALSE(binAfter.contains("old record"));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, StoppedUpload,
    ::testing::Values(UploadRow{"V3ByAReset", Kind::V3, Ending::Reset},
                      UploadRow{"V3ByTheProgramsStop", Kind::V3, Ending::ProgramStop},
                      UploadRow{"V3ByAFailedWrite", Kind::V3, Ending::FailedWrite},
                      UploadRow{"SortedV3ByAReset", Kind::SortedV3, Ending::Reset},
                      UploadRow{"SortedV3ByTheProgramsStop", Kind::SortedV3, Ending::ProgramStop},
                      UploadRow{"V4ByAReset", Kind::V4, Ending::Reset},
                      UploadRow{"V4ByTheProgramsStop", Kind::V4, Ending::ProgramStop},
                      UploadRow{"V4ByAFailedWrite", Kind::V4, Ending::FailedWrite}),
    [](const auto &info) { return std::string(info.param.name); });

// A V3 upload whose copy of the records it writes over finds no folder, or no room, in TMPDIR:
// a small disk (that may hold the table too) or a missing folder.
struct CopyRow
{
    const char *name;
    int diskKiB; // 0: TMPDIR names a missing folder
    bool readOnly, tableOnDisk, fillDisk;
    int oldRecords, lines;
    bool reset; // once record 70000 is written
};

class UploadWithoutRoomForItsCopy : public FaultTest, public ::testing::WithParamInterface<CopyRow>
{
};

// Stores what it stored before it kept a copy: every line, or, stopped with no place for the copy,
// the whole records written, as after a failed write; the debug log says so.
TEST_P(UploadWithoutRoomForItsCopy, StoresAsWithoutACopy)
{
    const CopyRow &row = GetParam();
    std::unique_ptr<SmallDisk> disk(row.diskKiB ? new SmallDisk(row.diskKiB, row.readOnly) : nullptr);
    QString why;
    if (disk && !disk->isMounted(why))
        GTEST_SKIP() << "needs a small private disk: " << why.toStdString();
    const QString table = (row.tableOnDisk ? disk->path() : dir.path()) + QStringLiteral("/GOODS");
    const QString text = dir.file(QStringLiteral("LINES.TXT"));
    ASSERT_TRUE(writeAll(text, lines(row.lines)) && makeTable(Kind::V3, table, row.oldRecords));
    ASSERT_TRUE(!row.fillDisk || disk->fill(QStringLiteral("FILLER")));
    const QByteArray before = readAll(table + ".bin");
    const auto restore = qScopeGuard([was = qgetenv("TMPDIR")] {
        debugLog.stop();
        was.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", was);
    });
    qputenv("TMPDIR", QFile::encodeName(disk ? disk->path() : dir.file(QStringLiteral("missing"))));
    ASSERT_TRUE(debugLog.start());

    Client terminal;
    QByteArray reply;
    const QByteArray upload = Request("ConvertTableV3TextToBin").str(terminalPath(text)).str(terminalPath(table));
    ASSERT_TRUE(runBeside([&]() {
        if (!terminal.connectTo(port))
            return;
        const timeval patient{120, 0};
        ::setsockopt(terminal.fd(), SOL_SOCKET, SO_RCVTIMEO, &patient, sizeof patient);
        if (row.reset)
            terminal.sendPacket(upload);
        else
            reply = terminal.call(upload);
    }, 150000));
    const auto isNew = [](const QByteArray &bin, int n) { return bin.mid(n * kV3RecordLength, 12) == itemField(n); };
    if (row.reset) {
        ASSERT_TRUE(waitFor([&]() { return isNew(readAll(table + ".bin"), 70000); }, 60000));
        resetConnection(terminal);
    }
    terminal.close();
    ASSERT_TRUE(sessionsGone(60000));

    const QByteArray after = readAll(table + ".bin");
    int n = 0;
    while (n < row.lines && isNew(after, n))
        ++n;
    if (!row.reset) {
        EXPECT_EQ(reply, hex("00000001"));
        EXPECT_EQ(after.size(), n * kV3RecordLength);
        EXPECT_EQ(n, row.lines);
    } else if (!row.fillDisk) {
        EXPECT_TRUE(after == before) << "the copy moved beside the table and put all of it back";
    } else {
        EXPECT_GE(n, 70000);
        EXPECT_TRUE(after.mid(n * kV3RecordLength) == before.mid(n * kV3RecordLength)) << "old records after the new";
    }
    // Where the table's own disk is short of room, the copy is given up.
    EXPECT_EQ(readAll(QStringLiteral("VorelServer_debug.txt")).count("goes on without them"), row.tableOnDisk ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UploadWithoutRoomForItsCopy,
    ::testing::Values(CopyRow{"ReadOnly", 1024, true, false, false, 1000, 2000, false},
                      CopyRow{"Missing", 0, false, false, false, 1000, 2000, false},
                      CopyRow{"FillsUp", 512, false, false, false, 200000, 200000, false},
                      CopyRow{"FillsUpThenReset", 512, false, false, false, 200000, 1000000, true},
                      CopyRow{"SharesTheTablesDisk", 8192, false, true, false, 200000, 400000, false},
                      CopyRow{"NoRoomBesideTheTableThenReset", 4096, false, true, true, 200000, 1000000, true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
