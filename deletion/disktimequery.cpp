#include "deletion/disktimequery.h"

#include <QDebug>
#include <QThread>

#include <algorithm>

DiskTimeQuery::~DiskTimeQuery()
{
    if (query)
        platform::closeCounterQuery(query);
}

void DiskTimeQuery::open(platform::FolderHandle workFolder)
{
    const QStringList paths = platform::diskCounterPathsFor(workFolder);
    if (paths.isEmpty()) {
        qWarning() << "Disk time counter: none; no physical disk was found, so every reading is 0";
        return;
    }
    qDebug().noquote() << "Disk time counter:" << paths.join(QStringLiteral(", "));

    if (platform::openCounterQuery(&query) != 0) {
        qWarning() << "Failed to open PDH query";
        query = nullptr;
        return;
    }
    for (const QString &path : qAsConst(paths)) {
        platform::CounterHandle counter = nullptr;
        const platform::CounterStatus status = platform::addEnglishCounter(query, path, &counter);
        if (status != 0)
            qWarning() << "Failed to add PDH counter, status:" << status;
        else
            counters.append(counter);
    }
    if (counters.isEmpty()) {
        platform::closeCounterQuery(query);
        query = nullptr;
        return;
    }
    // The baseline against which the first reading is formed; a failure here shows up there.
    platform::collectCounterQuery(query);
    sinceBaseline.start();
}

double DiskTimeQuery::takeReading()
{
    if (!query)
        return 0;
    if (!firstReadingTaken) {
        firstReadingTaken = true;
        const qint64 rest = kMinFirstWindowMs - sinceBaseline.elapsed();
        if (rest > 0)
            QThread::msleep(static_cast<unsigned long>(rest));
    }
    if (platform::collectCounterQuery(query) != 0) {
        qWarning() << "Failed to collect PDH data";
        return 0;
    }
    double busiest = 0;
    bool any = false;
    bool failed = false;
    for (platform::CounterHandle counter : qAsConst(counters)) {
        double value = 0;
        if (platform::formattedCounterValue(counter, &value) != 0) {
            failed = true;
            continue;
        }
        busiest = any ? std::max(busiest, value) : value;
        any = true;
    }
    // A disk that cannot be read is reported; the others still pace the batch.
    if (failed)
        qWarning() << "Failed to get formatted counter value";
    return any ? busiest : 0;
}
