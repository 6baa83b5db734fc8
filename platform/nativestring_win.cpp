#include "platform/nativestring.h"

#include <cstring>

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

}  // namespace platform
