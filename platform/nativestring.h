#ifndef KESTRIN_PLATFORM_NATIVESTRING_H
#define KESTRIN_PLATFORM_NATIVESTRING_H

#include <QByteArray>
#include <QList>
#include <QString>

// Paths and names in the system's own form, held as bytes so that they reach the system exactly
// as it gave them or as the user typed them: on Linux the bytes of the name, whatever their
// encoding (a name need not be valid in any); on Windows its UTF-16 code units. They are decoded
// only to be shown, never decoded and encoded again to be used.
namespace platform {

using NativeString = QByteArray;

// A name inside a larger buffer, in native form.
struct NameRef {
    const char *data;
    int size;  // in bytes
};

inline NameRef nameRef(const NativeString &name)
{
    return {name.constData(), name.size()};
}

// The arguments after the program's name, exactly as given: argv's bytes on Linux; on Windows
// the wide command line (GetCommandLineW, CommandLineToArgvW), never the ANSI argv, whose
// best-fit conversion can turn one name into another ("č" into "c").
QList<NativeString> commandLineArguments(int argc, char **argv);

// A native path or name for the console and the run log. Linux: the local encoding, with bytes
// that are not valid in it shown as replacement characters. Windows: UTF-16 as it is.
QString displayForm(NameRef native);
inline QString displayForm(const NativeString &native)
{
    return displayForm(nameRef(native));
}

// The native form of a text the program makes itself (an option name, a test's file name).
NativeString nativeForm(const QString &text);

// `text` in the local 8-bit encoding, for the run log and console output that goes to a file or a
// pipe. Linux: the locale's encoding, as QString::toLocal8Bit gives it. Windows: the ANSI code
// page, without the look-alikes Windows would put in for characters the code page does not have
// ("ｐｈｏｔｏｓ" as "photos", "zdjęcia" as "zdjecia", names of other, existing folders): each
// character that does not come back as itself from the code page is written as its escape
// (platform/escapedtext.h, "\uff50", "\u0119"), a character beyond the first plane as the
// escapes of its two halves.
QByteArray localText(const QString &text);

// Whether localText(text) holds every character of `text` as itself, none of them escaped.
bool holdsLocally(const QString &text);

}  // namespace platform

#endif
