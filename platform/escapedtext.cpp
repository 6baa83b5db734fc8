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
    // A byte as a byte: an ASCII control, or one that was no part of any character in a Linux
    // name (displayForm keeps it as U+DC80 to U+DCFF). Any other character by its code point, so
    // that the character U+009B and a lone byte 0x9b never read alike.
    if (u < 0x80)
        return QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    if (u >= 0xdc80 && u <= 0xdcff)
        return QStringLiteral("\\x%1").arg(u & 0xff, 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
}

namespace {

// Appends `text` to `out`, each character isEscapedCharacter names as its escape and, when
// `quoting`, a backslash and a double quote after a backslash; runs of other characters go in
// whole, for a path of many thousand characters on every console line.
void appendEscaped(QString *out, const QString &text, bool quoting)
{
    const QChar *const data = text.constData();
    const int size = text.size();
    int runStart = 0;
    for (int i = 0; i < size; ++i) {
        const QChar c = data[i];
        if (c.isHighSurrogate() && i + 1 < size && data[i + 1].isLowSurrogate()) {
            ++i;  // a character beyond the first plane, whole
            continue;
        }
        const bool quoted = quoting && (c == QLatin1Char('\\') || c == QLatin1Char('"'));
        // A surrogate without its other half is no character: a terminal would show a
        // replacement for it, and two names would read alike.
        if (!quoted && !isEscapedCharacter(c) && !c.isSurrogate())
            continue;
        out->append(data + runStart, i - runStart);
        if (quoted)
            *out += QLatin1Char('\\') + QString(c);
        else
            *out += escapeOf(c);
        runStart = i + 1;
    }
    out->append(data + runStart, size - runStart);
}

}  // namespace

QString escapedText(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    appendEscaped(&escaped, text, false);
    return escaped;
}

QString quotedText(const QString &text)
{
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += QLatin1Char('"');
    appendEscaped(&quoted, text, true);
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
