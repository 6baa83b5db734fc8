#include "platform/nativestring.h"

#include "platform/escapedtext.h"

#include <cstring>
#include <cwchar>
#include <string>

#include <windows.h>
#include <shellapi.h>

namespace platform {

QList<NativeString> commandLineArguments(int, char **)
{
    // The C runtime's argv went through the ANSI code page; the wide command line did not.
    QList<NativeString> arguments;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments.append(nativeForm(QString::fromWCharArray(wide[i])));
    LocalFree(wide);
    return arguments;
}

QString displayForm(NameRef native)
{
    // Copied byte by byte: a name from the file list need not lie at an even address.
    QString text(native.size / 2, Qt::Uninitialized);
    std::memcpy(text.data(), native.data, size_t(text.size()) * 2);
    return text;
}

NativeString nativeForm(const QString &text)
{
    return NativeString(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

namespace {

// `units` in the ANSI code page, when every character comes back from it as itself. Qt's own
// conversion (and the C runtime's) lets Windows put in a look-alike for a character the code page
// lacks; WC_NO_BEST_FIT_CHARS puts in the default character instead, and the conversion back,
// compared, catches whatever else does not survive (a lone surrogate, a code page whose
// conversion flags take no such request, as UTF-8's).
bool exactlyInCodePage(const wchar_t *units, int count, QByteArray *bytes)
{
    bytes->clear();
    if (count == 0)
        return true;
    const UINT codePage = GetACP();
    const bool utf8 = codePage == CP_UTF8;  // takes neither the flag nor the default character's report
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    const int size = WideCharToMultiByte(codePage, flags, units, count, nullptr, 0, nullptr, utf8 ? nullptr : &usedDefault);
    if (size <= 0 || usedDefault)
        return false;
    bytes->resize(size);
    if (WideCharToMultiByte(codePage, flags, units, count, bytes->data(), size, nullptr, utf8 ? nullptr : &usedDefault) != size
        || usedDefault)
        return false;
    const int back = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes->constData(), size, nullptr, 0);
    if (back != count)
        return false;
    std::wstring again(size_t(back), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes->constData(), size, &again[0], back);
    return std::wmemcmp(again.data(), units, size_t(count)) == 0;
}

const wchar_t *unitsOf(const QString &text, int at = 0)
{
    return reinterpret_cast<const wchar_t *>(text.utf16()) + at;
}

}  // namespace

QByteArray localText(const QString &text)
{
    QByteArray bytes;
    if (exactlyInCodePage(unitsOf(text), text.size(), &bytes))
        return bytes;
    // Character by character: a pair of surrogates is one character.
    QByteArray result;
    for (int at = 0; at < text.size();) {
        const int length = text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate() ? 2 : 1;
        if (exactlyInCodePage(unitsOf(text, at), length, &bytes)) {
            result += bytes;
        } else {
            for (int unit = at; unit < at + length; ++unit)
                result += escapeOf(text.at(unit)).toLatin1();
        }
        at += length;
    }
    return result;
}

bool holdsLocally(const QString &text)
{
    QByteArray bytes;
    return exactlyInCodePage(unitsOf(text), text.size(), &bytes);
}

}  // namespace platform
