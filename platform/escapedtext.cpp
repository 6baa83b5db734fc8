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

QString escapedText(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!isEscapedCharacter(c))
            escaped += c;
        else if (u < 0x100)
            escaped += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            escaped += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
    }
    return escaped;
}

}  // namespace platform
