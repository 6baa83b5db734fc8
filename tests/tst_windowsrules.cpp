/*
 * Feeds literal paths, attribute flags, error codes and counter names to the functions of
 * windowsrules.h and compares what comes back with the value written beside each input. A function
 * ending in _data builds a table, and Qt then runs the function of the same name once per row,
 * reading the columns by name through QFETCH. The volume with many extents is answered by a
 * lambda, so that case needs no such disk. The rows share no state, and a failed comparison ends
 * only its own row. The Windows headers supply the attribute and error constants and the layout of
 * the extent structure.
 */
#include "platform/windowsrules.h"

#include <QtTest>

#include <windows.h>
#include <winioctl.h>

using namespace platform::windows;
// Table columns travel through Qt's meta-type system, so the enums are declared to it before
// addColumn and QFETCH use them. The macro has to stand outside any namespace; the using directive
// above lets it name the types without a prefix.
Q_DECLARE_METATYPE(ArgumentForm)
Q_DECLARE_METATYPE(EntryClass)

// The Windows backends' decisions, one table each, for the cases wine cannot make: junctions,
// volume mount points and other reparse points, FAT's identities, a volume on many disks, the
// spellings of roots that no wine drive has.
class tst_WindowsRules : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name. A test whose _data partner is renamed alone runs without a
    // table, and its first QFETCH then aborts.
    void argumentForms_data();
    void argumentForms();
    void devicePaths_data();
    void devicePaths();
    void fullPathsSplit_data();
    void fullPathsSplit();
    void longForms_data();
    void longForms();
    void volumeRootDepth_data();
    void volumeRootDepth();
    void entryClasses_data();
    void entryClasses();
    void volumeTargets_data();
    void volumeTargets();
    void movedFolderAccepted_data();
    void movedFolderAccepted();
    void deletionRetries_data();
    void deletionRetries();
    void fallbackDisk_data();
    void fallbackDisk();
    void manyDiskExtents_data();
    void manyDiskExtents();
};

// The rows are C literals, so each backslash is doubled: "\\\\?\\E:" is the argument \\?\E: with
// one backslash before the drive. The argument also serves as the row's name in the test's output.
void tst_WindowsRules::argumentForms_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<ArgumentForm>("form");

    // Decoding as UTF-8 matters for the COM row with the superscript digit: the compiler must
    // write its literals in UTF-8 too, or that row tests another name.
    const auto row = [](const char *argument, ArgumentForm form) { QTest::newRow(argument) << QString::fromUtf8(argument) << form; };
    // Folders.
    row("E:\\cache\\photos", ArgumentForm::Path);
    // Trailing separators, even two, don't turn a folder into anything else.
    row("E:\\cache\\photos\\\\", ArgumentForm::Path);
    row("E:/cache/photos", ArgumentForm::Path);
    // A relative name is a Path as it stands; no current folder is needed to judge it.
    row("photos", ArgumentForm::Path);
    row("photos. ", ArgumentForm::Path);  // Win32 reads "photos"
    row("..\\photos", ArgumentForm::Path);
    row(".hidden", ArgumentForm::Path);
    row("\\\\?\\E:\\cache\\photos", ArgumentForm::Path);
    row("\\\\.\\E:\\cache\\photos", ArgumentForm::Path);
    row("\\\\?\\E:\\photos", ArgumentForm::Path);
    // UNC, the server and the share all belong to the root here, so "a" is the first component
    // that names a folder. With GLOBALROOT below, the root likewise runs through HarddiskVolume3.
    row("\\\\?\\UNC\\srv\\share\\a\\sub", ArgumentForm::Path);
    row("\\\\srv\\share\\a", ArgumentForm::Path);
    row("\\\\?\\Volume{0e5b8f2c-1d2a-4c3b-9f00-123456789abc}\\cache", ArgumentForm::Path);
    row("\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\cache", ArgumentForm::Path);
    // Drives, shares and volumes themselves.
    row("E:\\", ArgumentForm::DriveRoot);
    row("E:/", ArgumentForm::DriveRoot);
    row("\\", ArgumentForm::DriveRoot);
    // The prefix changes the meaning of a missing separator: \\?\E: is the volume itself, while a
    // bare "E:" is the current folder on that drive and stands among the dot names below.
    row("\\\\?\\E:", ArgumentForm::DriveRoot);
    row("\\\\?\\E:\\", ArgumentForm::DriveRoot);
    row("\\\\.\\E:", ArgumentForm::DriveRoot);
    row("\\\\?\\UNC\\srv\\share", ArgumentForm::DriveRoot);
    row("\\\\?\\UNC\\srv\\share\\", ArgumentForm::DriveRoot);
    row("\\\\.\\UNC\\srv\\share", ArgumentForm::DriveRoot);
    row("\\\\?\\unc\\srv\\share", ArgumentForm::DriveRoot);
    // Prefixes that stop short, lacking the share, the server or everything, still count as roots
    // and not as folders called "srv" or "UNC".
    row("\\\\?\\UNC\\srv", ArgumentForm::DriveRoot);
    row("\\\\?\\UNC", ArgumentForm::DriveRoot);
    row("\\\\?\\", ArgumentForm::DriveRoot);
    row("//?/UNC/srv/share/", ArgumentForm::DriveRoot);
    row("\\\\srv\\share", ArgumentForm::DriveRoot);
    row("\\\\srv\\share\\", ArgumentForm::DriveRoot);
    row("//srv/share", ArgumentForm::DriveRoot);
    row("\\\\?\\Volume{0e5b8f2c-1d2a-4c3b-9f00-123456789abc}\\", ArgumentForm::DriveRoot);
    row("\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3", ArgumentForm::DriveRoot);
    // The working folder or one above it, as typed or once Win32 trims the last component.
    row(".", ArgumentForm::DotName);
    row("..", ArgumentForm::DotName);
    // Win32 drops trailing dots and spaces from the last component. ". " becomes "." and "..."
    // becomes nothing, so both end at the working folder or above it; "photos. " keeps a real name
    // and stays a Path.
    row(". ", ArgumentForm::DotName);
    row(".. ", ArgumentForm::DotName);
    row("...", ArgumentForm::DotName);
    row(".\\ ", ArgumentForm::DotName);
    row(" ", ArgumentForm::DotName);
    // After trimming this is E:\cache\photos\.., that is E:\cache. Taken as a Path, the argument
    // would act on the parent of the folder it seems to name.
    row("E:\\cache\\photos\\.. ", ArgumentForm::DotName);
    row("F:\\cache\\.. ", ArgumentForm::DotName);
    // The dot decides before the root does: E:\. resolves to the drive's root, yet its form is
    // DotName.
    row("E:\\.", ArgumentForm::DotName);
    row("E:\\cache\\..", ArgumentForm::DotName);
    row("E:", ArgumentForm::DotName);
    row("\\\\?\\UNC\\srv\\share\\..", ArgumentForm::DotName);
    // A ':' in the last component: a stream, or a drive-relative path.
    row("E:\\::$INDEX_ALLOCATION", ArgumentForm::NotAName);
    // The colon after the drive letter must not hide the second one, which starts a stream's type.
    row("X::$INDEX_ALLOCATION", ArgumentForm::NotAName);
    // This reads as stream "stream" of a file X or as "stream" in the current folder of drive X;
    // the form is NotAName either way.
    row("X:stream", ArgumentForm::NotAName);
    // On NTFS this spelling opens the folder's own index, so it is another name for the folder
    // photos itself.
    row("E:\\cache\\photos:$I30:$INDEX_ALLOCATION", ArgumentForm::NotAName);
    row("\\\\?\\E:\\cache\\photos::$INDEX_ALLOCATION", ArgumentForm::NotAName);
    // Devices, spelt as such: never a folder, nor the root of a drive.
    row("\\\\.\\NUL", ArgumentForm::Device);
    // Neither the case of the name nor a trailing separator makes it less of a device.
    row("\\\\.\\nul\\", ArgumentForm::Device);
    row("\\\\?\\NUL", ArgumentForm::Device);
    row("//./CON", ArgumentForm::Device);
    row("\\\\.\\COM1", ArgumentForm::Device);
    // Ports above 9 exist only in the prefixed spelling, so the number may have more than one
    // digit. COM0 further down isn't a port.
    row("\\\\.\\COM10", ArgumentForm::Device);
    row("\\\\.\\LPT3", ArgumentForm::Device);
    // Windows reserves the superscript digits one to three after COM and LPT just like the plain
    // ones.
    row("\\\\.\\COM\u00B9", ArgumentForm::Device);
    row("\\\\.\\CONOUT$", ArgumentForm::Device);
    row("\\\\.\\pipe\\kestrin", ArgumentForm::Device);
    // The first component after the prefix decides, whatever follows it.
    row("\\\\.\\NUL\\photos", ArgumentForm::Device);
    // Not devices: a drive or a disk as a device path stays a root; names that only look alike
    // are folders' names. Which bare names Win32 reads as devices ("CON", "nul.txt") is judged
    // on the full path it makes of them (devicePaths).
    row("\\\\.\\PhysicalDrive0", ArgumentForm::DriveRoot);
    row("\\\\.\\COM0", ArgumentForm::DriveRoot);
    row("\\\\.\\COMX", ArgumentForm::DriveRoot);
    row("\\\\?\\E:\\cache\\NUL", ArgumentForm::Path);
    row("E:\\cache\\CONFIG", ArgumentForm::Path);
    row("E:\\cache\\COM", ArgumentForm::Path);
    row("CON", ArgumentForm::Path);
    row("nul.txt", ArgumentForm::Path);
}

// Win32 reads a device's name as the device wherever it stands; the full path it makes of the
// argument says when it did.
void tst_WindowsRules::devicePaths_data()
{
    // The full path is written into each row instead of being asked of the system, so the results
    // don't depend on how the running Windows treats names such as "nul.txt".
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("full");  // what GetFullPathNameW made of it
    QTest::addColumn<bool>("device");

    QTest::newRow("CON") << QStringLiteral("CON") << QStringLiteral("\\\\.\\CON") << true;
    QTest::newRow("nul.txt") << QStringLiteral("nul.txt") << QStringLiteral("\\\\.\\nul") << true;
    QTest::newRow("COM1.txt in a folder") << QStringLiteral("E:\\cache\\COM1.txt") << QStringLiteral("\\\\.\\COM1") << true;
    QTest::newRow("a device Win32 knows and this table does not") << QStringLiteral("E:\\cache\\CLOCK$")
                                                                   << QStringLiteral("\\\\.\\CLOCK$") << true;
    // Here argument and full path are equal, so no change betrays the device and the name NUL has
    // to be recognised.
    QTest::newRow("as a device path") << QStringLiteral("\\\\.\\NUL") << QStringLiteral("\\\\.\\NUL") << true;
    // Newer Windows reads "nul.txt" as a file's name: then it is one.
    QTest::newRow("nul.txt, left a name") << QStringLiteral("E:\\cache\\nul.txt") << QStringLiteral("E:\\cache\\nul.txt") << false;
    QTest::newRow("a folder") << QStringLiteral("photos") << QStringLiteral("E:\\cache\\photos") << false;
    QTest::newRow("a folder, device form") << QStringLiteral("\\\\.\\E:\\cache\\photos")
                                           << QStringLiteral("\\\\.\\E:\\cache\\photos") << false;
    QTest::newRow("a drive, device form") << QStringLiteral("\\\\.\\E:") << QStringLiteral("\\\\.\\E:") << false;
    QTest::newRow("a share") << QStringLiteral("\\\\srv\\share\\a") << QStringLiteral("\\\\srv\\share\\a") << false;
}

// Both strings go in because the full path alone can't tell a prefix the user typed from one that
// Win32 put there.
void tst_WindowsRules::devicePaths()
{
    QFETCH(QString, argument);
    QFETCH(QString, full);
    QFETCH(bool, device);
    QCOMPARE(isDevicePath(argument, full), device);
}

void tst_WindowsRules::argumentForms()
{
    QFETCH(QString, argument);
    QFETCH(ArgumentForm, form);
    QCOMPARE(classifyArgument(argument), form);
}

// In the rows that split, the root ends in a separator and the components hold none, so root and
// components joined give a full path again.
void tst_WindowsRules::fullPathsSplit_data()
{
    QTest::addColumn<QString>("full");
    QTest::addColumn<bool>("split");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QStringList>("components");
    QTest::addColumn<QString>("parent");  // the root and all components but the last

    const QStringList cachePhotos{QStringLiteral("cache"), QStringLiteral("photos")};
    QTest::newRow("drive") << QStringLiteral("E:\\cache\\photos") << true << QStringLiteral("E:\\") << cachePhotos
                           << QStringLiteral("E:\\cache");
    QTest::newRow("on the drive's root") << QStringLiteral("E:\\photos") << true << QStringLiteral("E:\\")
                                         << QStringList{QStringLiteral("photos")} << QStringLiteral("E:\\");
    // With no components there is nothing to go up from, and the parent of a root is the root.
    QTest::newRow("the drive") << QStringLiteral("E:\\") << true << QStringLiteral("E:\\") << QStringList() << QStringLiteral("E:\\");
    QTest::newRow("long form") << QStringLiteral("\\\\?\\E:\\cache\\photos") << true << QStringLiteral("\\\\?\\E:\\") << cachePhotos
                               << QStringLiteral("\\\\?\\E:\\cache");
    // The parent of "\\?\E:\photos" is the root folder "\\?\E:\", not the volume "\\?\E:".
    QTest::newRow("long form, on the root") << QStringLiteral("\\\\?\\E:\\photos") << true << QStringLiteral("\\\\?\\E:\\")
                                            << QStringList{QStringLiteral("photos")} << QStringLiteral("\\\\?\\E:\\");
    QTest::newRow("device form") << QStringLiteral("\\\\.\\E:\\cache\\photos") << true << QStringLiteral("\\\\.\\E:\\") << cachePhotos
                                 << QStringLiteral("\\\\.\\E:\\cache");
    QTest::newRow("share") << QStringLiteral("\\\\srv\\share\\a\\sub") << true << QStringLiteral("\\\\srv\\share\\")
                           << QStringList{QStringLiteral("a"), QStringLiteral("sub")} << QStringLiteral("\\\\srv\\share\\a");
    // The share's root is "\\?\UNC\srv\share\", not "\\?\UNC\".
    QTest::newRow("long share") << QStringLiteral("\\\\?\\UNC\\srv\\share\\a\\sub") << true << QStringLiteral("\\\\?\\UNC\\srv\\share\\")
                                << QStringList{QStringLiteral("a"), QStringLiteral("sub")} << QStringLiteral("\\\\?\\UNC\\srv\\share\\a");
    // The root gains the trailing separator that the input lacks, so later joins need no special
    // case for it.
    QTest::newRow("long share itself") << QStringLiteral("\\\\?\\UNC\\srv\\share") << true << QStringLiteral("\\\\?\\UNC\\srv\\share\\")
                                       << QStringList() << QStringLiteral("\\\\?\\UNC\\srv\\share\\");
    QTest::newRow("volume") << QStringLiteral("\\\\?\\Volume{abc}\\cache\\photos") << true << QStringLiteral("\\\\?\\Volume{abc}\\")
                            << cachePhotos << QStringLiteral("\\\\?\\Volume{abc}\\cache");
    QTest::newRow("device by its kernel name") << QStringLiteral("\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\cache\\photos") << true
                                               << QStringLiteral("\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\") << cachePhotos
                                               << QStringLiteral("\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\cache");
    // In a "\\?\" path a forward slash is a character of the name, as Windows reads it.
    QTest::newRow("slash in a long form") << QStringLiteral("\\\\?\\E:\\a/b") << true << QStringLiteral("\\\\?\\E:\\")
                                          << QStringList{QStringLiteral("a/b")} << QStringLiteral("\\\\?\\E:\\");
    QTest::newRow("not a full path") << QStringLiteral("cache\\photos") << false << QString() << QStringList() << QString();
    // A server alone is no root; a share has to follow it.
    QTest::newRow("a share without its name") << QStringLiteral("\\\\srv") << false << QString() << QStringList() << QString();
}

void tst_WindowsRules::fullPathsSplit()
{
    QFETCH(QString, full);
    QFETCH(bool, split);
    QFETCH(QString, root);
    QFETCH(QStringList, components);
    QFETCH(QString, parent);

    SplitPath parts;
    QCOMPARE(splitFullPath(full, &parts), split);
    // When the split fails, only the return value is checked and nothing is claimed about parts.
    if (!split)
        return;
    QCOMPARE(parts.root, root);
    QCOMPARE(parts.components, components);
    QCOMPARE(joinPath(parts, qMax(0, components.size() - 1)), parent);
}

void tst_WindowsRules::longForms_data()
{
    QTest::addColumn<QString>("full");
    QTest::addColumn<QString>("longPath");

    QTest::newRow("drive") << QStringLiteral("E:\\cache") << QStringLiteral("\\\\?\\E:\\cache");
    QTest::newRow("share") << QStringLiteral("\\\\srv\\share\\a") << QStringLiteral("\\\\?\\UNC\\srv\\share\\a");
    QTest::newRow("device form") << QStringLiteral("\\\\.\\UNC\\srv\\share\\a") << QStringLiteral("\\\\?\\UNC\\srv\\share\\a");
    // A long path comes back unchanged, so a caller may pass one that has been converted before.
    QTest::newRow("long already") << QStringLiteral("\\\\?\\E:\\cache") << QStringLiteral("\\\\?\\E:\\cache");
}

void tst_WindowsRules::longForms()
{
    QFETCH(QString, full);
    QFETCH(QString, longPath);
    QCOMPARE(longForm(full), longPath);
}

// The depth counts the leading components that belong to the volume's root. For
// E:\mnt\vol\cache\photos on a volume mounted at E:\mnt\vol it is 2, which makes cache the first
// component inside the volume.
void tst_WindowsRules::volumeRootDepth_data()
{
    QTest::addColumn<QString>("full");
    QTest::addColumn<QString>("volumeRoot");
    QTest::addColumn<int>("depth");

    QTest::newRow("the drive's volume") << QStringLiteral("E:\\cache\\photos") << QStringLiteral("\\\\?\\E:\\") << 0;
    QTest::newRow("the drive's volume, short answer") << QStringLiteral("E:\\cache\\photos") << QStringLiteral("E:\\") << 0;
    QTest::newRow("a volume mounted in a folder") << QStringLiteral("E:\\mnt\\vol\\cache\\photos") << QStringLiteral("\\\\?\\E:\\mnt\\vol\\") << 2;
    QTest::newRow("mounted, other case") << QStringLiteral("E:\\MNT\\Vol\\photos") << QStringLiteral("E:\\mnt\\vol\\") << 2;
    QTest::newRow("the mount folder itself") << QStringLiteral("E:\\mnt\\vol") << QStringLiteral("E:\\mnt\\vol\\") << 2;
    QTest::newRow("share") << QStringLiteral("\\\\srv\\share\\a\\sub") << QStringLiteral("\\\\?\\UNC\\srv\\share\\") << 0;
    // An answer that is empty, names another drive or goes deeper than the path can't be matched,
    // and the depth falls back to 0, the path's own root.
    QTest::newRow("no answer") << QStringLiteral("\\\\?\\UNC\\srv\\share\\a\\sub") << QString() << 0;
    QTest::newRow("an answer for another path") << QStringLiteral("E:\\cache\\photos") << QStringLiteral("F:\\cache\\") << 0;
    QTest::newRow("a longer answer than the path") << QStringLiteral("E:\\cache") << QStringLiteral("E:\\cache\\photos\\") << 0;
}

void tst_WindowsRules::volumeRootDepth()
{
    QFETCH(QString, full);
    QFETCH(QString, volumeRoot);
    QFETCH(int, depth);
    SplitPath split;
    // QVERIFY leaves the test when the split fails, so the next line sees a filled split.
    QVERIFY(splitFullPath(full, &split));
    // The full qualification is needed: inside this class the bare name finds the test slot, which
    // takes no arguments.
    QCOMPARE(platform::windows::volumeRootDepth(split, volumeRoot), depth);
}

void tst_WindowsRules::entryClasses_data()
{
    QTest::addColumn<quint32>("attributes");
    QTest::addColumn<quint32>("tag");
    QTest::addColumn<bool>("volumeTarget");
    QTest::addColumn<EntryClass>("kind");

    const quint32 folder = FILE_ATTRIBUTE_DIRECTORY;
    const quint32 reparse = FILE_ATTRIBUTE_REPARSE_POINT;
    // Windows marks tags that stand for another place with bit 0x20000000. It is set in
    // mountPoint, symlink and wslSymlink and clear in the other five, and the rows agree: the
    // first three give Link or MountPoint, the rest File or Folder.
    const quint32 mountPoint = 0xA0000003;
    const quint32 symlink = 0xA000000C;
    const quint32 wslSymlink = 0xA000001D;
    const quint32 dedup = 0x80000013;
    const quint32 wof = 0x80000017;
    const quint32 cloud = 0x9000001A;
    // This differs from cloud only by 0x6000, so comparing a tag with the plain cloud value would
    // miss it.
    const quint32 cloudFolder = 0x9000601A;  // a placeholder folder of a cloud provider
    const quint32 appAlias = 0x8000001B;

    // A streamed value must have exactly the column's type. The attribute macros are not quint32
    // by themselves, hence the casts, and 0u instead of 0 for the tag.
    QTest::newRow("file") << quint32(FILE_ATTRIBUTE_ARCHIVE) << 0u << false << EntryClass::File;
    QTest::newRow("read-only hidden file") << quint32(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN) << 0u << false << EntryClass::File;
    QTest::newRow("folder") << folder << 0u << false << EntryClass::Folder;
    QTest::newRow("read-only folder") << (folder | FILE_ATTRIBUTE_READONLY) << 0u << false << EntryClass::Folder;
    QTest::newRow("junction") << (folder | reparse) << mountPoint << false << EntryClass::Link;
    // Attributes and tag equal those of the junction above; volumeTarget alone tells the two
    // apart.
    QTest::newRow("volume mount point") << (folder | reparse) << mountPoint << true << EntryClass::MountPoint;
    QTest::newRow("folder symbolic link") << (folder | reparse) << symlink << false << EntryClass::Link;
    QTest::newRow("file symbolic link") << (FILE_ATTRIBUTE_ARCHIVE | reparse) << symlink << false << EntryClass::Link;
    // A link needs no directory attribute; here the tag alone makes it one.
    QTest::newRow("symbolic link made by the Linux subsystem") << reparse << wslSymlink << false << EntryClass::Link;
    QTest::newRow("deduplicated file") << (FILE_ATTRIBUTE_ARCHIVE | reparse) << dedup << false << EntryClass::File;
    QTest::newRow("compressed by the overlay filter") << reparse << wof << false << EntryClass::File;
    QTest::newRow("cloud placeholder file") << (reparse | FILE_ATTRIBUTE_OFFLINE) << cloud << false << EntryClass::File;
    QTest::newRow("cloud placeholder folder") << (folder | reparse) << cloudFolder << false << EntryClass::Folder;
    // wine lists a Linux symbolic link as a reparse point with no tag: not entered, not listed.
    QTest::newRow("folder reparse point without a tag") << (folder | reparse) << 0u << false << EntryClass::Link;
    QTest::newRow("file reparse point without a tag") << (FILE_ATTRIBUTE_ARCHIVE | reparse) << 0u << false << EntryClass::Link;
    QTest::newRow("app execution alias") << reparse << appAlias << false << EntryClass::File;
    // A tag without the reparse-point attribute is what a listing leaves in a field it reuses.
    QTest::newRow("folder, stray tag field") << folder << mountPoint << true << EntryClass::Folder;
}

void tst_WindowsRules::entryClasses()
{
    QFETCH(quint32, attributes);
    QFETCH(quint32, tag);
    QFETCH(bool, volumeTarget);
    QFETCH(EntryClass, kind);
    QCOMPARE(classifyEntry(attributes, tag, volumeTarget), kind);
}

void tst_WindowsRules::volumeTargets_data()
{
    QTest::addColumn<QString>("substitute");
    QTest::addColumn<bool>("volume");

    QTest::newRow("volume") << QStringLiteral("\\??\\Volume{0e5b8f2c-1d2a-4c3b-9f00-123456789abc}\\") << true;
    QTest::newRow("volume, lower case") << QStringLiteral("\\??\\volume{0e5b8f2c-1d2a-4c3b-9f00-123456789abc}\\") << true;
    QTest::newRow("folder") << QStringLiteral("\\??\\E:\\outside") << false;
    QTest::newRow("folder called Volume") << QStringLiteral("\\??\\E:\\Volume{x}") << false;
    QTest::newRow("empty") << QString() << false;
}

void tst_WindowsRules::volumeTargets()
{
    QFETCH(QString, substitute);
    QFETCH(bool, volume);
    QCOMPARE(isVolumeTarget(substitute), volume);
}

// FAT file systems keep no lasting identity for a folder, so a move may change it. A mismatch is
// therefore forgiven on FAT, FAT32 and exFAT, but not on NTFS, ReFS or an unknown file system.
void tst_WindowsRules::movedFolderAccepted_data()
{
    QTest::addColumn<bool>("sameIdentity");
    QTest::addColumn<bool>("realFolder");
    QTest::addColumn<QString>("fileSystem");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("NTFS, same") << true << true << QStringLiteral("NTFS") << true;
    QTest::newRow("NTFS, another folder") << false << true << QStringLiteral("NTFS") << false;
    QTest::newRow("ReFS, another folder") << false << true << QStringLiteral("ReFS") << false;
    QTest::newRow("FAT32, identity changed by the move") << false << true << QStringLiteral("FAT32") << true;
    QTest::newRow("FAT, identity changed by the move") << false << true << QStringLiteral("FAT") << true;
    QTest::newRow("exFAT, identity changed by the move") << false << true << QStringLiteral("exFAT") << true;
    // The leniency covers the identity only: what arrived must be a real folder on every file
    // system, as the NTFS row below also shows.
    QTest::newRow("exFAT, a link arrived") << false << false << QStringLiteral("exFAT") << false;
    QTest::newRow("NTFS, same, but a link now") << true << false << QStringLiteral("NTFS") << false;
    QTest::newRow("file system unknown, another folder") << false << true << QString() << false;
}

void tst_WindowsRules::movedFolderAccepted()
{
    QFETCH(bool, sameIdentity);
    QFETCH(bool, realFolder);
    QFETCH(QString, fileSystem);
    QFETCH(bool, accepted);
    QCOMPARE(acceptMovedFolder(sameIdentity, realFolder, fileSystem), accepted);
}

void tst_WindowsRules::deletionRetries_data()
{
    QTest::addColumn<quint32>("error");
    QTest::addColumn<QList<int>>("delays");  // for tries 0, 1, 19, 20

    // Tries count from 0. The four samples take the start and both sides of the limit: try 19
    // still waits 25 ms, and try 20 gives -1, which means stop.
    const QList<int> waited{25, 25, 25, -1};
    const QList<int> never{-1, -1, -1, -1};
    QTest::newRow("held by a scanner") << quint32(ERROR_SHARING_VIOLATION) << waited;
    QTest::newRow("folder not empty yet") << quint32(ERROR_DIR_NOT_EMPTY) << waited;
    // Of the errors listed, only a sharing violation and a folder not yet empty are waited for;
    // the others give -1 at the first try.
    QTest::newRow("access denied") << quint32(ERROR_ACCESS_DENIED) << never;
    QTest::newRow("deletion pending") << quint32(ERROR_DELETE_PENDING) << never;
    QTest::newRow("gone") << quint32(ERROR_FILE_NOT_FOUND) << never;
}

void tst_WindowsRules::deletionRetries()
{
    QFETCH(quint32, error);
    QFETCH(QList<int>, delays);
    const QList<int> attempts{0, 1, 19, 20};
    QList<int> got;
    int total = 0;
    for (const int attempt : attempts)
        got << deletionRetryDelay(error, attempt);
    QCOMPARE(got, delays);
    // Adds up the waits of a caller that retries until told to stop. The comparison above has
    // already shown that try 20 gives -1, so the loop ends there at the latest. Twenty waits of 25
    // ms make 500, within the limit below.
    for (int attempt = 0; deletionRetryDelay(error, attempt) >= 0; ++attempt)
        total += deletionRetryDelay(error, attempt);
    QVERIFY2(total <= 1000, "a held file is waited for a second at most");
}

// The strings have the form of Windows' physical disk counter instances: the disk's number, then
// the letters of its volumes, with _Total for the sum.
void tst_WindowsRules::fallbackDisk_data()
{
    QTest::addColumn<QStringList>("instances");
    QTest::addColumn<QString>("chosen");

    // Disk 0 is found by its number and not by its place in the list, and the whole instance name
    // is returned.
    QTest::newRow("disk 0 with two volumes") << QStringList{QStringLiteral("1 E:"), QStringLiteral("0 C: D:"), QStringLiteral("_Total")}
                                             << QStringLiteral("0 C: D:");
    QTest::newRow("disk 0 without a volume") << QStringList{QStringLiteral("_Total"), QStringLiteral("0")} << QStringLiteral("0");
    // The number has to be 0 as a whole. Without a disk 0 the result is empty; neither another
    // disk nor _Total takes its place.
    QTest::newRow("disk 10 is not disk 0") << QStringList{QStringLiteral("10 F:"), QStringLiteral("_Total")} << QString();
    QTest::newRow("no instances") << QStringList() << QString();
}

void tst_WindowsRules::fallbackDisk()
{
    QFETCH(QStringList, instances);
    QFETCH(QString, chosen);
    QCOMPARE(fallbackDiskInstance(instances), chosen);
}

// VOLUME_DISK_EXTENTS declares room for one extent and the others follow it in memory, so a volume
// on several disks needs a larger buffer. The rows go from one extent to well past 32.
void tst_WindowsRules::manyDiskExtents_data()
{
    QTest::addColumn<int>("extents");
    QTest::addColumn<int>("disks");  // distinct disks among them

    QTest::newRow("one") << 1 << 1;
    // Two extents on the same disk must give its number once.
    QTest::newRow("two on one disk") << 2 << 1;
    QTest::newRow("32") << 32 << 32;
    QTest::newRow("40, more than 32") << 40 << 40;
    QTest::newRow("300") << 300 << 300;
}

// The volume answers as the system does: ERROR_MORE_DATA with the number of extents filled in
// while they do not fit.
void tst_WindowsRules::manyDiskExtents()
{
    QFETCH(int, extents);
    QFETCH(int, disks);
    int calls = 0;
    // The lambda takes an output buffer, its size and a place for the bytes written, and returns a
    // Windows error code, 0 for success.
    const QVector<quint32> numbers = volumeDiskNumbers([&](void *buffer, quint32 size, quint32 *returned) -> quint32 {
        ++calls;
        auto *answer = static_cast<VOLUME_DISK_EXTENTS *>(buffer);
        // Written before the size is checked, because a caller whose buffer is too small learns
        // the needed count from it. Even the first buffer must therefore hold the structure's
        // header.
        answer->NumberOfDiskExtents = DWORD(extents);
        // Counted from the start of the array, since sizeof the structure already includes one
        // extent. With an 8-byte header and 24 bytes per extent, 40 extents need 8 + 40 * 24 = 968
        // bytes.
        const size_t needed = offsetof(VOLUME_DISK_EXTENTS, Extents) + size_t(extents) * sizeof(DISK_EXTENT);
        if (size < needed) {
            *returned = sizeof(VOLUME_DISK_EXTENTS);
            return ERROR_MORE_DATA;
        }
        // Distinct disks are numbered from 100, so returning an index instead of the disk's number
        // would show; otherwise every extent lies on disk 7.
        for (int i = 0; i < extents; ++i)
            answer->Extents[i].DiskNumber = DWORD(extents == disks ? 100 + i : 7);
        *returned = quint32(needed);
        return 0;
    });
    // Has to come before first() and last(), which need a list that isn't empty; a wrong size ends
    // the test here.
    QCOMPARE(numbers.size(), disks);
    QCOMPARE(numbers.first(), quint32(extents == disks ? 100 : 7));
    // The extents' order is kept: with 40 disks the list runs from 100 to 139.
    if (disks > 1)
        QCOMPARE(numbers.last(), quint32(100 + disks - 1));
    // One call may fail and tell the count, and the second must then fit. Growing the buffer step
    // by step would need more calls for 300 extents.
    QVERIFY(calls <= 2);
}

// Runs the tests without creating an application object, so nothing here may rely on an event
// loop. The moc output is included below because the class with Q_OBJECT is defined in this source
// file and not in a header.
QTEST_APPLESS_MAIN(tst_WindowsRules)
#include "tst_windowsrules.moc"
