#include "deletion/filelist.h"

#include <QDir>
#include <QStringList>

#include <algorithm>

namespace {

// Big enough that the chunks cost nothing in number, small enough that the last one's unused
// part does not matter.
const int kChunkSize = 1 << 20;

quint64 readNumber(const char *data, int *at)
{
    // Seven bits a byte, least significant first; the high bit says another byte follows.
    quint64 value = 0;
    for (int shift = 0;; shift += 7) {
        const quint8 byte = quint8(data[(*at)++]);
        value |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return value;
    }
}

}  // namespace

FileList::FileList(const QString &rootDisplay, bool withPlaces) : rootDisplay(rootDisplay), withPlaces(withPlaces)
{
    folders.append(Folder{-1, 0, 0, 0, false, {}});
}

const platform::FileIdentity *FileList::folderIdentity(int folder) const
{
    const Folder &at = folders.at(folder);
    // Points into `folders`, so a later addFolder may invalidate it.
    return at.identityKnown ? &at.identity : nullptr;
}

int FileList::addFolder(int parent, platform::NameRef name, const platform::FileIdentity *identity)
{
    // The name's offset is the buffer's size before the name is appended below; the order matters.
    folders.append(Folder{parent, folderNames.size(), name.size, folders.at(parent).depth + 1, identity != nullptr,
                          identity ? *identity : platform::FileIdentity()});
    folderNames.append(name.data, name.size);
    return folders.size() - 1;
}

platform::NameRef FileList::folderName(int folder) const
{
    const Folder &at = folders.at(folder);
    return {folderNames.constData() + at.nameAt, at.nameSize};
}

void FileList::reserveRecord(int size)
{
    // Appending within the reserved capacity keeps the bytes in place, which keeps the names
    // handed out by the reader valid. A record larger than kChunkSize gets a chunk of its own
    // size.
    if (chunks.empty() || chunks.back().size() + size > chunks.back().capacity()) {
        chunks.emplace_back();
        chunks.back().reserve(qMax(kChunkSize, size));
    }
}

void FileList::appendNumber(quint64 value)
{
    QByteArray &chunk = chunks.back();
    while (value >= 0x80) {
        chunk.append(char(value | 0x80));
        value >>= 7;
    }
    chunk.append(char(value));
}

void FileList::addFile(int folder, platform::NameRef name, quint64 place)
{
    // Up to five bytes for the folder and the size, ten for the place, and the name; a record
    // never spans two chunks.
    reserveRecord(20 + name.size);
    if (folder != lastFolder) {
        appendNumber(quint64(quint32(folder)) * 2 + 1);
        lastFolder = folder;
    }
    appendNumber(quint64(quint32(name.size)) * 2);
    chunks.back().append(name.data, name.size);
    if (withPlaces)
        appendNumber(place);
    ++fileCount;
}

bool FileList::Reader::next(File *file, quint64 *place)
{
    for (;;) {
        if (chunk >= list.chunks.size())
            return false;
        const QByteArray &bytes = list.chunks[chunk];
        if (at >= bytes.size()) {
            ++chunk;
            at = 0;
            continue;
        }
        const quint64 number = readNumber(bytes.constData(), &at);
        if (number & 1) {
            folder = int(number >> 1);
            continue;
        }
        const int size = int(number >> 1);
        *file = File{folder, {bytes.constData() + at, size}};
        at += size;
        const quint64 read = list.withPlaces ? readNumber(bytes.constData(), &at) : 0;
        if (place)
            *place = read;
        return true;
    }
}

FileList::PlaceOrderReader::PlaceOrderReader(const FileList &list, size_t span)
    : list(list), reader(list), span(qMax<size_t>(1, span))
{
}

bool FileList::PlaceOrderReader::next(File *file)
{
    if (!list.withPlaces)
        return reader.next(file);
    if (at == placed.size()) {
        placed.clear();
        at = 0;
        Placed next;
        while (placed.size() < span && reader.next(&next.file, &next.place)) {
            next.deep = list.depthOf(next.file.folder) > kDeepest;
            placed.push_back(next);
        }
        std::stable_sort(placed.begin(), placed.end(), [](const Placed &a, const Placed &b) {
            return a.deep != b.deep ? b.deep : !a.deep && a.place < b.place;
        });
        if (placed.empty())
            return false;
    }
    *file = placed[at++].file;
    return true;
}

QString FileList::folderDisplayPath(int folder) const
{
    // The work folder as given, without trailing separators, then the names below it.
    QString path = QDir::fromNativeSeparators(rootDisplay);
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    QStringList names;
    // Never satisfied, so the climb visits every level; prepending puts the outermost name first.
    findUp(folder, [&](int at) {
        names.prepend(platform::displayForm(folderName(at)));
        return false;
    });
    for (const QString &name : qAsConst(names))
        appendDisplayName(&path, name);
    return path;
}

QString FileList::displayPath(int folder, platform::NameRef name) const
{
    QString path = folderDisplayPath(folder);
    appendDisplayName(&path, platform::displayForm(name));
    return path;
}

void appendDisplayName(QString *path, const QString &name)
{
    // A path of just "/" already ends in the separator.
    if (!path->endsWith(QLatin1Char('/')))
        *path += QLatin1Char('/');
    *path += name;
}
