#include "platform/shellquote.h"

#include "platform/escapedtext.h"

#include <QFile>
#include <QVector>

#include <cstring>

namespace platform {

bool shellArgument(const NativeString &native, QString *argument)
{
    const QString folder = displayForm(native);
    // By code point, so that a character beyond the first plane is judged whole.
    const QVector<uint> points = folder.toUcs4();
    const auto safe = [](uint c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || std::strchr("_./+,:@%=-", int(c)) != nullptr || (c > 0x7f && QChar::isPrint(c) && !QChar::isSpace(c));
    };
    // Printable as the console shows it: Qt counts the marks that turn text around as printable.
    const auto printableCharacter = [](uint c) {
        return QChar::isPrint(c) && (c > 0xffff || !isEscapedCharacter(QChar(ushort(c))));
    };
    bool plain = !points.isEmpty(), printable = true;
    for (const uint c : points) {
        plain = plain && c != 0 && safe(c) && printableCharacter(c);
        printable = printable && printableCharacter(c);
    }
    // A name that is not valid text (a byte that is no part of a character shows as one alone):
    // the shell must get its bytes.
    if (QFile::encodeName(folder) != native) {
        QString quoted = QStringLiteral("$'");
        for (const char byte : native) {
            const uchar c = uchar(byte);
            if (c >= 0x20 && c < 0x7f && c != '\'' && c != '\\')
                quoted += QLatin1Char(char(c));
            else
                quoted += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        }
        *argument = quoted + QLatin1Char('\'');
        return true;
    }
    if (plain) {
        *argument = folder;
        return true;
    }
    if (printable) {
        QString quoted = folder;
        quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
        *argument = QLatin1Char('\'') + quoted + QLatin1Char('\'');
        return true;
    }
    // $'...' takes bytes as \xHH: each character that is not printable goes as the bytes of its
    // local form, so that the shell gives kestrin the very name.
    QString quoted = QStringLiteral("$'");
    for (const uint c : points) {
        const QString character = QString::fromUcs4(&c, 1);
        if (printableCharacter(c) && c != '\'' && c != '\\') {
            quoted += character;
            continue;
        }
        for (const char byte : character.toLocal8Bit())
            quoted += QStringLiteral("\\x%1").arg(quint8(byte), 2, 16, QLatin1Char('0'));
    }
    *argument = quoted + QLatin1Char('\'');
    return true;
}

bool slashWordsAreOptions()
{
    return false;
}

}  // namespace platform
