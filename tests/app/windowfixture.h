#pragma once

#include "labfixture.h"
#include "app/mainform.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <memory>

// The real window against the lab on loopback, with a temporary data folder
// and injected answers for its dialogs.
struct WindowFixture {
    LabFixture lab;
    QTemporaryDir appData;
    QList<naxo::Adapter> adapters{{QStringLiteral("lo"), QStringLiteral("127.0.0.1")}};
    QString firmwareChoice;
    QString exportChoice; // the file "Export device list…" writes; empty: cancelled
    int chooserCalls = 0;
    bool stopAnswer = true;
    int confirmCalls = 0;
    int resetDeadlineMs = 8000; // short, so that verdicts arrive within a test
    QString dataDir;            // another window's data folder (a later visit); empty: its own
    QStringList trustedKeyFiles; // the host's keys folder is never read
    QString bundleChoice;       // the bundle "Import Bundle" picks; empty: cancelled
    bool downgradeAnswer = false;
    QStringList downgradeQuestions;
    std::unique_ptr<naxo::TMainForm> form;

    explicit WindowFixture(const lab::Scenario &scenario) : lab(scenario) {}

    naxo::MainFormEnvironment environment()
    {
        naxo::MainFormEnvironment env;
        env.session.profile = lab.profile;
        env.adapters = [this] { return adapters; };
        env.session.appDataDir = dataDir.isEmpty() ? appData.path() : dataDir;
        env.session.resetDeadlineMs = resetDeadlineMs;
        env.session.trustedKeysFolder = QString();
        env.session.trustedKeyFiles = trustedKeyFiles;
        env.chooseBundle = [this](QWidget *) { return bundleChoice; };
        env.confirmDowngrade = [this](QWidget *, const QString &question) {
            downgradeQuestions << question;
            return downgradeAnswer;
        };
        env.chooseFirmware = [this](QWidget *) { ++chooserCalls; return firmwareChoice; };
        env.confirmStop = [this](QWidget *) { ++confirmCalls; return stopAnswer; };
        env.chooseExportFile = [this](QWidget *) { return exportChoice; };
        return env;
    }

    naxo::TMainForm &open()
    {
        form = std::make_unique<naxo::TMainForm>(environment());
        form->show();
        return *form;
    }

    // Opens the window and waits until the grid holds n rows.
    naxo::TMainForm &openWithRows(int n)
    {
        open();
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->session().table().rowCount() == n; }, 10000))
            << "rows: " << form->session().table().rowCount();
        return *form;
    }

    const naxo::DeviceRow &row(const QString &ip) const
    {
        return form->session().table().rowAt(form->session().table().findByIp(ip));
    }
    QString info() const { return form->LabelInfo->text(); }
    int count(const QString &kind, const QString &device = QString()) const
    {
        return int(lab.events(kind, device).size());
    }
};
