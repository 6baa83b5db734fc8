#include "platform/instanceguard.h"

#include "platform/escapedtext.h"

namespace platform {

namespace {

// The accounts a run is left to whoever starts another: root on Linux; SYSTEM and the
// Administrators group on Windows. The two systems' forms cannot be taken for each other (a uid
// is a number, a SID starts with "S-"), so one list serves both, and both are tested everywhere.
bool isAdministrativeAccount(const QString &user)
{
    return user == QLatin1String("0") || user == QLatin1String("S-1-5-18") || user == QLatin1String("S-1-5-32-544");
}

// "pid 4242, user nobody", or "user nobody" without a confirmed process; the account's number or
// SID where it has no name.
QString whoText(const GuardHolder &holder)
{
    const QString user = escapedText(holder.userName.isEmpty() ? holder.user : holder.userName);
    return holder.pid > 0 ? QStringLiteral("pid %1, user %2").arg(QString::number(holder.pid), user)
                          : QStringLiteral("user %1").arg(user);
}

}  // namespace

GuardVerdict guardVerdict(bool holderIdentified, const QString &holderUser, const QString &runningUser)
{
    if (!holderIdentified || holderUser.isEmpty())
        return GuardVerdict::Refusal;
    if (holderUser == runningUser || isAdministrativeAccount(holderUser))
        return GuardVerdict::AnotherInstance;
    return GuardVerdict::Refusal;
}

QString holderText(const GuardHolder &holder)
{
    if (!holder.identified)
        return QString();
    QString text = whoText(holder);
    if (holder.pid > 0 && !holder.commandLine.isEmpty())
        text += QStringLiteral(": ") + escapedText(holder.commandLine);
    return text;
}

QString guardRefusalText(const QString &guardName, const GuardHolder &holder)
{
    const QString refused = QStringLiteral("Refused: the guard \"%1\" is held by ").arg(guardName);
    if (holder.unreadable)
        return refused + QStringLiteral("another account, whose guard does not let this user read who it is (a "
                                        "service's or an elevated run's may not); nothing was touched.");
    if (!holder.identified)
        return refused + QStringLiteral("a process whose user cannot be identified; nothing was touched.");
#ifdef Q_OS_WIN
    const QString trusted = QStringLiteral("neither SYSTEM, the Administrators group nor the user running kestrin");
#else
    const QString trusted = QStringLiteral("neither root nor the user running kestrin");
#endif
    QString text = refused + whoText(holder) + QStringLiteral(", ") + trusted + QStringLiteral("; nothing was touched.");
    if (holder.pid > 0 && !holder.commandLine.isEmpty())
        text += QStringLiteral(" Its command line: ") + escapedText(holder.commandLine);
    return text;
}

}  // namespace platform
