#include "platform/escapedtext.h"

namespace platform {

bool isEscapedCharacter(QChar c)
{
    const ushort u = c.unicode();
    return u < 0x20 || (u >= 0x7f && u <= 0x9f)        // C0, DEL, C1
        || u == 0x061c || u == 0x200e || u == 0x200f     // direction marks
        || (u >= 0x202a && u <= 0x202e)                  // embeddings and overrides
        || (u >= 0x2066 && u <= 0x2069)                  // isolates
        || u == 0x2028 || u == 0x2029;                   // line and paragraph separators
}

QString escapeOf(QChar c)
{
    const ushort u = c.unicode();
    return u < 0x100 ? QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'))
                     : QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
}

QString escapedText(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (isEscapedCharacter(c))
            escaped += escapeOf(c);
        else
            escaped += c;
    }
    return escaped;
}

QString quotedText(const QString &text)
{
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            quoted += QLatin1Char('\\');
        if (isEscapedCharacter(c))
            quoted += escapeOf(c);
        else
            quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

QDebug operator<<(QDebug debug, const Quoted &quoted)
{
    QDebugStateSaver saver(debug);
    debug.noquote() << quotedText(quoted.text);
    return debug;
}

}  // namespace platform
