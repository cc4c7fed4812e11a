#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include "net/curlsession.h"
#include "app/naxoapplication.h"

#include <gtest/gtest.h>

#include "../testexit.h"

namespace {

int runTests(int &argc, char **argv)
{
    // A fresh HOME and XDG folders: the window must not see or write the
    // developer's own files.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    for (const char *var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = home.path() + u'/' + QString::fromLatin1(var);
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(var, dir.toLocal8Bit());
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    naxo::NaxoApplication app(argc, argv); // the program's own, as main() builds it
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace

int main(int argc, char **argv)
{
    naxo::InitCurl(); // before any thread exists
    FinishTestProgram(runTests(argc, argv));
}
