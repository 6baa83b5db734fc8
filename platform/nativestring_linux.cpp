#include "platform/nativestring.h"

#include <QFile>

namespace platform {

QList<NativeString> commandLineArguments(int argc, char **argv)
{
    QList<NativeString> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(NativeString(argv[i]));
    return arguments;
}

QString displayForm(NameRef native)
{
    return QFile::decodeName(QByteArray::fromRawData(native.data, native.size));
}

NativeString nativeForm(const QString &text)
{
    return QFile::encodeName(text);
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
