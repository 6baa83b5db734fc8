#include "platform/windowsrules.h"

#include <windows.h>
#include <winioctl.h>

namespace platform {
namespace windows {

namespace {

const quint32 kTagMountPoint = 0xA0000003;    // junctions and volume mount points alike
const quint32 kTagNameSurrogate = 0x20000000;  // the tag's bit for "this names another entry"

const int kDeletionRetries = 20;
const int kDeletionRetryMs = 25;

bool isSeparator(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

bool isDriveLetter(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

// "\\?\", "\\.\" and their forward-slash spellings: the prefixes of device paths.
bool hasDevicePrefix(const QString &text)
{
    return text.size() >= 4 && isSeparator(text.at(0)) && isSeparator(text.at(1))
        && (text.at(2) == QLatin1Char('?') || text.at(2) == QLatin1Char('.')) && isSeparator(text.at(3));
}

QStringList partsOf(const QString &text, bool slashesToo)
{
    QStringList parts;
    QString part;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || (slashesToo && c == QLatin1Char('/'))) {
            if (!part.isEmpty())
                parts.append(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.isEmpty())
        parts.append(part);
    return parts;
}

// The names of devices that Win32 gives every folder ("E:\\cache\\NUL" is the NUL device), and
// the device folders of pipes and mail slots: "\\.\pipe\name" is a pipe, never a folder.
bool isDeviceName(const QString &name)
{
    static const char *const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "PIPE", "MAILSLOT"};
    for (const char *known : kNames) {
        if (name.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
            return true;
    }
    // COM1 to COM9 and LPT1 to LPT9 (COM¹, COM², COM³ and the same for LPT on newer Windows),
    // and the higher ports ("\\.\COM10") that are reached only by such a path.
    const QString port = name.left(3);
    if (name.size() < 4 || (port.compare(QLatin1String("COM"), Qt::CaseInsensitive) != 0
                            && port.compare(QLatin1String("LPT"), Qt::CaseInsensitive) != 0))
        return false;
    const QString number = name.mid(3);
    if (number == QStringLiteral("\u00B9") || number == QStringLiteral("\u00B2") || number == QStringLiteral("\u00B3"))
        return true;
    if (number.at(0) == QLatin1Char('0'))
        return false;
    for (const QChar c : number) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// How many of a device path's parts (after "\\?\") make its root: "UNC\server\share" and
// "GLOBALROOT\Device\Name" three, a drive or a volume ("E:", "Volume{...}") one.
int devicePrefixParts(const QStringList &parts)
{
    if (parts.isEmpty())
        return 1;
    const QString &first = parts.first();
    if (first.compare(QLatin1String("UNC"), Qt::CaseInsensitive) == 0
        || first.compare(QLatin1String("GLOBALROOT"), Qt::CaseInsensitive) == 0)
        return 3;
    return 1;
}

}  // namespace

ArgumentForm classifyName(const QString &component)
{
    if (component.contains(QLatin1Char(':')))
        return ArgumentForm::NotAName;
    // Win32 drops a last component's trailing dots and spaces: one made of nothing else names
    // the folder before it (". ", "...") or the one above (".. ").
    for (const QChar c : component) {
        if (c != QLatin1Char('.') && c != QLatin1Char(' '))
            return ArgumentForm::Path;
    }
    return ArgumentForm::DotName;
}

ArgumentForm classifyArgument(const QString &argument)
{
    QString text = argument;
    const bool endsInSeparator = !text.isEmpty() && isSeparator(text.back());
    while (!text.isEmpty() && isSeparator(text.back()))
        text.chop(1);
    if (text.isEmpty())  // "\" or "/": the root of the working directory's drive
        return ArgumentForm::DriveRoot;

    if (hasDevicePrefix(text + QLatin1Char('\\'))) {
        const QStringList parts = partsOf(text.mid(4), true);
        if (!parts.isEmpty() && isDeviceName(parts.first()))  // "\\.\NUL", "\\?\COM1", "\\.\pipe\x"
            return ArgumentForm::Device;
        // "\\?\E:", "\\.\UNC\server\share", "\\?\Volume{...}": the device or share itself.
        if (parts.size() <= devicePrefixParts(parts))
            return ArgumentForm::DriveRoot;
    } else if (text.size() >= 2 && isSeparator(text.at(0)) && isSeparator(text.at(1))) {
        if (partsOf(text, true).size() <= 2)  // "\\server\share": the share itself
            return ArgumentForm::DriveRoot;
    } else if (text.size() == 2 && text.at(1) == QLatin1Char(':') && isDriveLetter(text.at(0))) {
        // "E:\" is the drive; a bare "E:" means that drive's current folder, as "." does.
        return endsInSeparator ? ArgumentForm::DriveRoot : ArgumentForm::DotName;
    }

    int last = text.size() - 1;
    while (last >= 0 && !isSeparator(text.at(last)))
        --last;
    return classifyName(text.mid(last + 1));
}

bool isDevicePath(const QString &argument, const QString &full)
{
    // Win32 makes a device path of a path that was none only for a device's name.
    if (!hasDevicePrefix(argument + QLatin1Char('\\')) && hasDevicePrefix(full + QLatin1Char('\\')))
        return true;
    return classifyArgument(full) == ArgumentForm::Device;
}

bool splitFullPath(const QString &full, SplitPath *split)
{
    split->root.clear();
    split->components.clear();
    if (full.startsWith(QLatin1String("\\\\?\\")) || full.startsWith(QLatin1String("\\\\.\\"))) {
        // Nothing in a "\\?\" path is a separator but the backslash.
        const QStringList parts = partsOf(full.mid(4), false);
        const int rootParts = devicePrefixParts(parts);
        if (parts.size() < rootParts)
            return false;
        split->root = full.left(4) + QStringList(parts.mid(0, rootParts)).join(QLatin1Char('\\')) + QLatin1Char('\\');
        split->components = parts.mid(rootParts);
        return true;
    }
    if (full.startsWith(QLatin1String("\\\\"))) {
        const QStringList parts = partsOf(full.mid(2), true);
        if (parts.size() < 2)
            return false;
        split->root = QStringLiteral("\\\\") + parts.at(0) + QLatin1Char('\\') + parts.at(1) + QLatin1Char('\\');
        split->components = parts.mid(2);
        return true;
    }
    if (full.size() >= 3 && isDriveLetter(full.at(0)) && full.at(1) == QLatin1Char(':') && isSeparator(full.at(2))) {
        split->root = full.left(2) + QLatin1Char('\\');
        split->components = partsOf(full.mid(3), true);
        return true;
    }
    return false;
}

QString joinPath(const SplitPath &split, int count)
{
    return split.root + QStringList(split.components.mid(0, count)).join(QLatin1Char('\\'));
}

QString longForm(const QString &full)
{
    if (full.startsWith(QLatin1String("\\\\?\\")))
        return full;
    // "\\.\" reaches the same names as "\\?\"; only Win32's reading of the rest differs, and the
    // rest has been read already.
    if (full.startsWith(QLatin1String("\\\\.\\")))
        return QStringLiteral("\\\\?\\") + full.mid(4);
    if (full.startsWith(QLatin1String("\\\\")))
        return QStringLiteral("\\\\?\\UNC\\") + full.mid(2);
    return QStringLiteral("\\\\?\\") + full;
}

int volumeRootDepth(const SplitPath &split, const QString &volumeRoot)
{
    SplitPath volume;
    SplitPath path;
    if (!splitFullPath(longForm(volumeRoot), &volume) || !splitFullPath(longForm(joinPath(split, split.components.size())), &path))
        return 0;
    if (volume.root.compare(path.root, Qt::CaseInsensitive) != 0 || volume.components.size() > path.components.size())
        return 0;
    for (int i = 0; i < volume.components.size(); ++i) {
        if (volume.components.at(i).compare(path.components.at(i), Qt::CaseInsensitive) != 0)
            return 0;
    }
    return volume.components.size();
}

EntryClass classifyEntry(quint32 attributes, quint32 reparseTag, bool volumeTarget)
{
    const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    // A reparse point without a tag cannot be told apart from a link (wine shows a Linux symbolic
    // link so): it is taken for one, never entered.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (reparseTag == 0 || (reparseTag & kTagNameSurrogate))) {
        if (reparseTag == kTagMountPoint && folder && volumeTarget)
            return EntryClass::MountPoint;
        return EntryClass::Link;
    }
    return folder ? EntryClass::Folder : EntryClass::File;
}

bool isVolumeTarget(const QString &substituteName)
{
    return substituteName.startsWith(QLatin1String("\\??\\Volume{"), Qt::CaseInsensitive);
}

bool acceptMovedFolder(bool sameIdentity, bool realFolder, const QString &fileSystem)
{
    if (!realFolder)
        return false;
    if (sameIdentity)
        return true;
    return fileSystem.compare(QLatin1String("FAT"), Qt::CaseInsensitive) == 0
        || fileSystem.compare(QLatin1String("FAT12"), Qt::CaseInsensitive) == 0
        || fileSystem.compare(QLatin1String("FAT16"), Qt::CaseInsensitive) == 0
        || fileSystem.compare(QLatin1String("FAT32"), Qt::CaseInsensitive) == 0
        || fileSystem.compare(QLatin1String("exFAT"), Qt::CaseInsensitive) == 0;
}

int deletionRetryDelay(quint32 error, int attempt)
{
    if (attempt >= kDeletionRetries)
        return -1;
    return error == ERROR_SHARING_VIOLATION || error == ERROR_DIR_NOT_EMPTY ? kDeletionRetryMs : -1;
}

QString fallbackDiskInstance(const QStringList &instances)
{
    for (const QString &instance : instances) {
        if (instance == QLatin1String("0") || instance.startsWith(QLatin1String("0 ")))
            return instance;
    }
    return QString();
}

QVector<quint32> volumeDiskNumbers(const ExtentsQuery &query)
{
    QVector<quint32> numbers;
    // Room for one extent first: most volumes lie on one disk. The system says how many there
    // are when they do not fit.
    quint32 extents = 1;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const quint32 size = quint32(offsetof(VOLUME_DISK_EXTENTS, Extents) + extents * sizeof(DISK_EXTENT));
        QVector<quint64> buffer(int(size / sizeof(quint64)) + 1);  // 8-byte aligned, as the system needs
        quint32 returned = 0;
        const quint32 error = query(buffer.data(), quint32(buffer.size() * sizeof(quint64)), &returned);
        const auto *answer = reinterpret_cast<const VOLUME_DISK_EXTENTS *>(buffer.constData());
        if (error == ERROR_MORE_DATA) {
            const quint32 needed = quint32(answer->NumberOfDiskExtents);  // the buffer started as zeros
            extents = needed > extents ? needed : extents * 2;
            continue;
        }
        if (error != 0)
            return numbers;
        const quint32 fitting = quint32((buffer.size() * sizeof(quint64) - offsetof(VOLUME_DISK_EXTENTS, Extents)) / sizeof(DISK_EXTENT));
        for (quint32 i = 0; i < answer->NumberOfDiskExtents && i < fitting; ++i) {
            if (!numbers.contains(answer->Extents[i].DiskNumber))
                numbers.append(answer->Extents[i].DiskNumber);
        }
        return numbers;
    }
    return numbers;
}

}  // namespace windows
}  // namespace platform
