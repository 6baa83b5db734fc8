/*
 * Swaps in a process-wide Qt message handler that appends to one static list, which the readers
 * filter by message type.
 */
#ifndef KESTRIN_TESTS_MESSAGELOG_H
#define KESTRIN_TESTS_MESSAGELOG_H

// Collects what the code under test sends through Qt's message channel, for as long as one
// MessageLog object lives.

#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

class MessageLog
{
public:
    // The list outlives each object, so messages from an earlier log are dropped here.
    MessageLog() { previous = qInstallMessageHandler(&MessageLog::collect); entries().clear(); }
    // Nested logs must end in reverse order to restore the right handler.
    ~MessageLog() { qInstallMessageHandler(previous); }

    QStringList all(QtMsgType type) const
    {
        QStringList texts;
        for (const auto &entry : entries())
            if (entry.first == type)
                texts.append(entry.second);
        return texts;
    }
    QStringList debug() const { return all(QtDebugMsg); }
    QStringList warnings() const { return all(QtWarningMsg); }

private:
    static QList<QPair<QtMsgType, QString>> &entries()
    {
        static QList<QPair<QtMsgType, QString>> list;
        return list;
    }
    // Static, since Qt takes a plain function pointer; nothing is forwarded to `previous`, so
    // collected messages aren't printed.
    static void collect(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        entries().append({type, text});
    }

    QtMessageHandler previous;
};

#endif
