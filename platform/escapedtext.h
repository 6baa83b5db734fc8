#ifndef KESTRIN_PLATFORM_ESCAPEDTEXT_H
#define KESTRIN_PLATFORM_ESCAPEDTEXT_H

#include <QDebug>
#include <QString>

namespace platform {

// Text that came from outside (a folder name, another process's command line, an account name)
// made fit for one line of the console or the run log: every character that a terminal or a
// reader would act on instead of showing is written as \xHH (ASCII) or \uHHHH, in lowercase
// hex, and so is a surrogate without its other half (which is no character: a Linux name's byte
// that is no part of UTF-8 stands as one, and is written as that byte, \xHH); everything else,
// backslashes included, stays as it is. Those characters are the
// C0 controls and DEL, the C1 controls (U+0080 to U+009F: a terminal takes U+009B as the start of
// a command, as it does ESC [), the line and paragraph separators (U+2028, U+2029) and the
// marks that change the direction of what follows (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069), which would show a name or a line other than it is.
QString escapedText(const QString &text);

// Whether `c` is one of the characters above.
bool isEscapedCharacter(QChar c);

// The one escape of a character, wherever kestrin writes one: "\x0a" for ASCII and for a byte
// that was no part of a character, "\u009b" and "\u202e" for any other. escapedText, quotedText and, on Windows, the local encoding of what cannot be held in
// the ANSI code page (platform/nativestring.h) all write it so, so that a name reads the same in
// every line of the console and the log.
QString escapeOf(QChar c);

// Outside text as the console shows a path or a name: in double quotes, a backslash and a double
// quote written as \\ and \", and the characters escapedText escapes as it escapes them. Nothing
// in it can be read as the end of the quotes, and an escape cannot be taken for a separator.
QString quotedText(const QString &text);

// For Qt's message streams: qDebug() << quoted(path) writes quotedText(path) where
// qDebug() << path would write Qt's own quoting, whose escapes differ from the log's (\n, \u009B).
struct Quoted {
    const QString &text;
};
inline Quoted quoted(const QString &text)
{
    return Quoted{text};
}
QDebug operator<<(QDebug debug, const Quoted &quoted);

}  // namespace platform

#endif
