#include "PTableV3.h"

#include "Helpers.h"
#include "PDebugLog.h"
#include "PRow.h"
#include "TableFileIO.h"
#include "TerminalPath.h"

#include <QFileInfo>
#include <QIODevice>
#include <QTextCodec>

namespace {

constexpr int kMaxFields = 35;
constexpr int kDescriptorSize = 4;
constexpr quint8 kTextKind = 1;
constexpr int kMaxDecimals = 9;
// Old records are kept aside this many bytes at a time.
constexpr qint64 kKeepChunk = 256 * 1024;

bool isNumberKind(quint8 kind)
{
    return kind == 2 || kind == 3;
}

} // namespace

bool tableV3Exists(const QString &name)
{
    return tableFilesExist(PTableV3::fileNames(name));
}

TableFileNames PTableV3::fileNames(const QString &name)
{
    return {platform::tableFilePath(name, ".bin"), platform::tableFilePath(name, ".hdr")};
}

void PTableV3::clear()
{
    tableName.clear();
    recordCount = 0;
    fieldCount = 0;
    recordLength = 0;
    closeTableFile(binFile, binHold);
    closeTableFile(hdrFile, hdrHold);
    oldBytes.reset();
    copy = Copy::NotMade;
    tableFolder.clear();
    openSize = keptEnd = 0;
    isOpen = false;
    terminalCodec = nullptr;
    descriptors.clear();
}

void PTableV3::clearLayout()
{
    descriptors.clear();
}

bool PTableV3::open(const QString &name, const TableFileNames &files, QTextCodec *codec,
                    const StopCheck &stop)
{
    close();
    if (!tableFilesExist(files))
        return false;
    if (!openTableFile(hdrFile, files.companion, hdrHold, TableUse::Write, stop))
        return false;
    if (!readHeader(hdrFile)) {
        closeTableFile(hdrFile, hdrHold);
        return false;
    }
    recordLength = computeRecordLength();
    if (recordLength == 0 || !openTableFile(binFile, files.data, binHold, TableUse::Write, stop)) {
        closeTableFile(hdrFile, hdrHold);
        return false;
    }
    openSize = binFile.size();
    keptEnd = 0;
    tableFolder = QFileInfo(files.data).absolutePath();
    recordCount = openSize / recordLength;
    isOpen = true;
    tableName = name;
    terminalCodec = codec;
    return true;
}

bool PTableV3::readHeader(QIODevice &file)
{
    const qint64 size = file.size();
    descriptors.clear();
    if (size == 0)
        return false;
    char count = 0;
    if (file.read(&count, 1) != 1)
        return false;
    const int n = static_cast<quint8>(count);
    if (n < 1 || n > kMaxFields || size != qint64(kDescriptorSize) * n + 1)
        return false;
    for (int i = 0; i < n; ++i) {
        unsigned char bytes[kDescriptorSize];
        if (file.read(reinterpret_cast<char *>(bytes), kDescriptorSize) != kDescriptorSize) {
            descriptors.clear();
            return false;
        }
        const PFieldV3 field{bytes[0], bytes[1], bytes[2], bytes[3]};
        const bool accepted = field.kind == kTextKind || (isNumberKind(field.kind) && field.size <= kMaxDecimals);
        if (!accepted) {
            descriptors.clear();
            return false;
        }
        descriptors.append(field);
    }
    fieldCount = n;
    return true;
}

qint32 PTableV3::computeRecordLength() const
{
    qint32 length = 0;
    for (const PFieldV3 &field : descriptors)
        length += field.kind == kTextKind ? field.size : 4;
    return length;
}

bool PTableV3::encodeRecord(QByteArray &target, const PRow &row) const
{
    target.clear();
    QByteArray padded;
    for (int i = 0; i < descriptors.size(); ++i) {
        const PFieldV3 &field = descriptors.at(i);
        const QString text = row.text(i);
        if (isNumberKind(field.kind)) {
            char word[4];
            writeUInt32BE(word, static_cast<quint32>(textToScaled(text, field.size)));
            target.append(word, 4);
            continue;
        }
        if (!terminalCodec) {
            target.clear();
            return false;
        }
        padField(padded, terminalCodec->fromUnicode(text), field.size);
        target.append(padded);
    }
    return true;
}

bool PTableV3::writeRecord(const PRow &row)
{
    if (!isOpen)
        return false;
    QByteArray record;
    if (!encodeRecord(record, row) || record.size() != recordLength)
        return false;
    bool written = writeRecordBytes(record);
    // Where the copy takes the room the record needs on the table's own disk, the record comes
    // first: the upload wrote it before there was a copy.
    if (!written && oldBytes && onOneFullDisk(binFile, *oldBytes, kKeepChunk)) {
        giveUpCopy();
        written = writeRecordBytes(record);
    }
    if (written)
        ++recordCount;
    return written;
}

bool PTableV3::writeRecordBytes(const QByteArray &record)
{
    const qint64 start = binFile.pos();
    const qint64 oldSize = binFile.size();
    if (!keepOldBytes(start + recordLength))
        return false;
    // Without the copy, the bytes of the one record this write replaces are kept here.
    QByteArray replaced;
    if (copy == Copy::GivenUp && start < oldSize
        && !(readTableBytes(binFile, qMin<qint64>(recordLength, oldSize - start), replaced) && binFile.seek(start)))
        return false;
    if (writeTableBytes(binFile, record))
        return true;
    // A part-written record must neither tear the record it was to replace, nor lengthen the
    // table, nor shift the next record.
    if (copy != Copy::GivenUp)
        putBackOldBytes(start, start + recordLength);
    else if (binFile.seek(start))
        writeTableBytes(binFile, replaced);
    if (binFile.size() > oldSize)
        binFile.resize(oldSize);
    binFile.seek(start);
    return false;
}

bool PTableV3::keepOldBytes(qint64 end)
{
    const qint64 upTo = qMin(end, openSize);
    if (copy == Copy::GivenUp || keptEnd >= upTo)
        return true;
    const qint64 start = binFile.pos();
    QByteArray bytes;
    bool read = true;
    while (read && copy != Copy::GivenUp && keptEnd < upTo) {
        const qint64 length = qMin(kKeepChunk, openSize - keptEnd);
        read = binFile.seek(keptEnd) && readTableBytes(binFile, length, bytes);
        if (read && oldBytes && oldBytes->seek(keptEnd) && oldBytes->write(bytes) == length)
            keptEnd += length;
        else if (read)
            moveCopy();
    }
    return binFile.seek(start) && read;
}

// A copy that could not be made or filled (no right, no such folder, no room) is no reason to
// fail an upload that never needed one before.
void PTableV3::moveCopy()
{
    while (copy == Copy::NotMade || copy == Copy::InTemporaryFolder) {
        copy = copy == Copy::NotMade ? Copy::InTemporaryFolder : Copy::BesideTable;
        auto next = std::make_unique<QFile>();
        if (openScratchFile(*next, copy == Copy::InTemporaryFolder ? temporaryFolder() : tableFolder)
            && copyKeptBytes(*next)) {
            oldBytes = std::move(next);
            return;
        }
    }
    giveUpCopy();
}

bool PTableV3::copyKeptBytes(QFile &to)
{
    QByteArray bytes;
    for (qint64 at = 0; at < keptEnd; at += bytes.size()) {
        if (!oldBytes->seek(at) || !readTableBytes(*oldBytes, qMin(kKeepChunk, keptEnd - at), bytes)
            || to.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

void PTableV3::giveUpCopy()
{
    oldBytes.reset();
    keptEnd = 0;
    copy = Copy::GivenUp;
    debugWrite(QStringLiteral("Table V3 %1: no room or no right to keep the records it writes over, in %2 or beside "
                              "the table; this upload goes on without them, and a stop keeps the records written")
                   .arg(tableName, temporaryFolder()));
}

bool PTableV3::putBackOldBytes(qint64 from, qint64 to)
{
    to = qMin(to, keptEnd);
    QByteArray bytes;
    bool back = true;
    for (qint64 at = from; back && at < to; at += bytes.size()) {
        back = oldBytes->seek(at) && readTableBytes(*oldBytes, qMin(kKeepChunk, to - at), bytes) && binFile.seek(at)
            && writeTableBytes(binFile, bytes);
    }
    return back;
}

bool PTableV3::closeDiscarding()
{
    if (!isOpen)
        return true;
    bool restored = true;
    if (copy != Copy::GivenUp && (keptEnd > 0 || binFile.size() != openSize)) {
        restored = putBackOldBytes(0, keptEnd);
        restored = binFile.resize(openSize) && restored;
    }
    return close() && restored;
}

bool PTableV3::close()
{
    if (!isOpen)
        return true;
    const bool binClosed = closeTableFile(binFile, binHold);
    const bool hdrClosed = closeTableFile(hdrFile, hdrHold);
    clear();
    return binClosed && hdrClosed;
}
