#include "platform/nativestring.h"

#include <QFile>
#include <QTextCodec>

#include <algorithm>

namespace platform {

QList<NativeString> commandLineArguments(int argc, char **argv)
{
    QList<NativeString> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(NativeString(argv[i]));
    return arguments;
}

namespace {

// Where the system's text is UTF-8 (as nearly everywhere), a name's bytes are read as UTF-8; in
// another encoding Qt reads them as that encoding does.
bool localeIsUtf8()
{
    static const bool utf8 = QTextCodec::codecForLocale()->mibEnum() == 106;
    return utf8;
}

// A byte that is no part of well-formed UTF-8 stands as U+DC80 to U+DCFF, a lone surrogate that
// no valid text holds: shown as that byte (\xHH), and turned back into it by nativeForm.
const ushort kByteMark = 0xdc00;

bool isByteMark(QChar c)
{
    return c.unicode() >= kByteMark + 0x80 && c.unicode() <= kByteMark + 0xff;
}

// The length of the well-formed UTF-8 sequence at `at`, and its code point; 0 when there is none.
int sequenceAt(const uchar *at, int left, uint *point)
{
    int length = 0;
    uint lowest = 0;
    if (at[0] < 0x80) {
        *point = at[0];
        return 1;
    }
    if ((at[0] & 0xe0) == 0xc0) {
        length = 2, lowest = 0x80, *point = at[0] & 0x1f;
    } else if ((at[0] & 0xf0) == 0xe0) {
        length = 3, lowest = 0x800, *point = at[0] & 0x0f;
    } else if ((at[0] & 0xf8) == 0xf0) {
        length = 4, lowest = 0x10000, *point = at[0] & 0x07;
    }
    if (length == 0 || length > left)
        return 0;
    for (int k = 1; k < length; ++k) {
        if ((at[k] & 0xc0) != 0x80)
            return 0;
        *point = (*point << 6) | (at[k] & 0x3f);
    }
    // Overlong forms, surrogates and what lies past Unicode are not text either.
    const bool text = *point >= lowest && *point <= 0x10ffff && !(*point >= 0xd800 && *point <= 0xdfff);
    return text ? length : 0;
}

}  // namespace

QString displayForm(NameRef native)
{
    if (!localeIsUtf8())
        return QFile::decodeName(QByteArray::fromRawData(native.data, native.size));
    const auto *at = reinterpret_cast<const uchar *>(native.data);
    // Most names are ASCII: nothing to decode (this runs for every file's console line).
    if (std::all_of(at, at + native.size, [](uchar byte) { return byte < 0x80; }))
        return QString::fromLatin1(native.data, native.size);
    QString text;
    text.reserve(native.size);
    for (int i = 0; i < native.size;) {
        uint point = 0;
        const int length = sequenceAt(at + i, native.size - i, &point);
        if (length == 0) {
            text += QChar(ushort(kByteMark + at[i]));
            ++i;
            continue;
        }
        if (point > 0xffff) {
            text += QChar(QChar::highSurrogate(point));
            text += QChar(QChar::lowSurrogate(point));
        } else {
            text += QChar(ushort(point));
        }
        i += length;
    }
    return text;
}

NativeString nativeForm(const QString &text)
{
    if (!localeIsUtf8())
        return QFile::encodeName(text);
    // The bytes a name that was not text stood for go back as they were; the rest as UTF-8.
    NativeString bytes;
    int runStart = 0;
    for (int i = 0; i < text.size(); ++i) {
        if (!isByteMark(text.at(i)) || (i > 0 && text.at(i - 1).isHighSurrogate()))
            continue;
        bytes += text.mid(runStart, i - runStart).toUtf8();
        bytes += char(text.at(i).unicode() - kByteMark);
        runStart = i + 1;
    }
    bytes += text.mid(runStart).toUtf8();
    return bytes;
}

QByteArray localText(const QString &text)
{
    return text.toLocal8Bit();
}

bool holdsLocally(const QString &text)
{
    return QString::fromLocal8Bit(text.toLocal8Bit()) == text;
}

}  // namespace platform
