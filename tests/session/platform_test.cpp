// What differs between Linux and Windows, checked on the platform the test
// program was built for (the Windows build runs it under wine).
#include "net/threadpriority.h"
#include "net/userfolders.h"
#include "session/updatesession.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

using namespace naxo;

TEST(Platform, BackgroundThreadsRunBelowTheWindow)
{
    int before = 0, after = 0;
    // A plain thread and its join, which a thread checker can follow.
    std::thread thread([&] {
        before = CurrentThreadPriority();
        LowerThreadPriority();
        after = CurrentThreadPriority();
    });
    thread.join();
#ifdef Q_OS_WIN
    EXPECT_EQ(before, 0); // THREAD_PRIORITY_NORMAL
    EXPECT_EQ(after, -1); // THREAD_PRIORITY_BELOW_NORMAL
#else
    EXPECT_EQ(after, 15) << "nice value, from " << before;
#endif
}

TEST(Platform, TheDownloadFolderIsTheRoamingDataFolderWithNativeSeparators)
{
    QTemporaryDir appData;
#ifdef Q_OS_WIN
    // The roaming folder, as %APPDATA% names it.
    const QByteArray saved = qgetenv("APPDATA");
    qputenv("APPDATA", QDir::toNativeSeparators(appData.path()).toLocal8Bit());
    const QString folder = DownloadFolder(QString());
    qputenv("APPDATA", QByteArray());
    EXPECT_EQ(DownloadFolder(QString()), QString()) << "no roaming folder: no download folder, never \\NAXO_Downloads";
    qputenv("APPDATA", saved);
    EXPECT_EQ(folder, QDir::toNativeSeparators(appData.path()) + QStringLiteral("\\NAXO_Downloads\\"));
    EXPECT_FALSE(folder.contains(u'/'));
#else
    const QString folder = DownloadFolder(appData.path());
    EXPECT_EQ(folder, appData.path() + QStringLiteral("/NAXO_Downloads/"));
#endif
    EXPECT_TRUE(QDir(folder).exists());
}
