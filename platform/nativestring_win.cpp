#include "platform/nativestring.h"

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
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(native.data), native.size / 2);
}

NativeString nativeForm(const QString &text)
{
    return NativeString(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

}  // namespace platform
