#include "curlsession.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    naxo::initCurl(); // before any thread exists
    // A fresh HOME: the session must not see or write the developer's files.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    // A plain core application: no display, no GUI library.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#ifdef Q_OS_WIN
    // Under wine this process, after dozens of sessions, now and then does
    // not get past its exit once every test has run (naxo-cli.exe itself
    // ends normally: the end-to-end test under wine runs it several times).
    // The result is what counts here.
    std::fflush(nullptr);
    std::_Exit(result);
#endif
    return result;
}
