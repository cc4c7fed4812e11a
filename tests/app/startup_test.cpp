/*
 * Tests how the main window starts up. The adapter dialog appears only with two or more adapters,
 * and Close App ends the window before it creates a folder or sends anything. A chosen adapter
 * binds the queries to its address, and Use All can be picked later from a button. The update
 * check ends before discovery starts, and an exception thrown in an event handler appears in a
 * message box. Dialogs open modally inside the form's constructor or handler, so answerDialog
 * schedules the answer on a timer before the blocking call.
 */
#include "app/netadapter.h"
#include "windowfixture.h"

#include <QListWidget>
#include <QMessageBox>
#include <stdexcept>
#include <QTcpServer>

using namespace naxo;

namespace {

// Answers the adapter dialog that the next step opens.
void answerDialog(std::function<void(TFormNetAdapter *)> answer)
{
    // The 50 ms timer fires inside the dialog's modal loop, when the dialog is the active modal
    // widget. A failing ASSERT_NE returns only from this lambda.
    QTimer::singleShot(50, [answer] {
        auto *dialog = qobject_cast<TFormNetAdapter *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        answer(dialog);
    });
}

// Starts the window on two adapters, choosing the second one.
TMainForm &openOnSecondAdapter(WindowFixture &w)
{
    // Two adapters force the dialog; the answer picks row 1, whose address is 127.0.0.7.
    w.adapters = {{QStringLiteral("first"), QStringLiteral("127.0.0.1")}, {QStringLiteral("second"), QStringLiteral("127.0.0.7")}};
    answerDialog([](TFormNetAdapter *dialog) {
        dialog->ListBox->setCurrentRow(1);
        dialog->Button1->click();
    });
    // The dialog runs inside the constructor, so the answer above had to be scheduled first; the
    // window is not shown here.
    w.form = std::make_unique<TMainForm>(w.environment());
    return *w.form;
}

} // namespace

TEST(Startup, OneAdapterNoDialogAndSearchAfterTheCheck)
{
    lab::Scenario s = lab::defaultScenario(2);
    WindowFixture w(s);
    // An update server that accepts and never answers keeps the check busy.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    w.lab.profile.updateFolderUrl = QStringLiteral("http://127.0.0.1:%1/x/").arg(silent.serverPort());
    // A two-second timeout lets the check end well inside the 15-second wait below.
    w.lab.profile.updateCheckTimeoutSec = 2;
    TMainForm &f = w.open();
    // With a single adapter, no dialog is open after opening.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(f.LabelAdapterName->text(), QStringLiteral("Using Standard Network Adapter"));
    EXPECT_TRUE(QDir(w.appData.path() + QStringLiteral("/NAXO_Downloads")).exists());
    EXPECT_EQ(f.session().downloadDir(), QDir::toNativeSeparators(w.appData.path() + QStringLiteral("/NAXO_Downloads/")));
    EXPECT_FALSE(f.ButtonStartUpdate->isVisible());
    EXPECT_FALSE(f.ButtonAktualisieren->isVisible());

    bool sentEarly = false;
    // Each poll notes whether a discovery datagram went out while the check was still running;
    // that would break the required order.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        if (!f.session().firmware().checkDone() && w.count(QStringLiteral("datagram")) > 0)
            sentEarly = true;
        return f.session().firmware().checkDone();
    }, 15000));
    EXPECT_FALSE(sentEarly) << "no discovery request before the update check has ended";
    // The check timed out, so no update file was found and the label asks for a manual choice.
    EXPECT_EQ(f.LabelAktFileName->text(), QStringLiteral("Select Update File manually!"));
    EXPECT_EQ(w.info(), QStringLiteral("Searching for devices in the network"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.session().table().rowCount() == 2; }, 5000));
    const auto first = w.lab.events(QStringLiteral("datagram"));
    ASSERT_FALSE(first.isEmpty());
    // The first discovery datagram's payload must match fixed bytes exactly.
    EXPECT_EQ(first[0][QStringLiteral("hex")].toString(), QStringLiteral("494e582d4443"));
}

TEST(Startup, NoAdapterAlsoStartsWithoutDialog)
{
    WindowFixture w(lab::defaultScenario(0));
    w.adapters.clear();
    TMainForm &f = w.open();
    // An empty adapter list also starts normally, on the standard adapter.
    EXPECT_FALSE(f.terminating());
    EXPECT_EQ(f.LabelAdapterName->text(), QStringLiteral("Using Standard Network Adapter"));
}

TEST(Startup, TwoAdaptersCloseAppEndsBeforeAnything)
{
    WindowFixture w(lab::defaultScenario(1));
    w.adapters = {{QStringLiteral("eth0"), QStringLiteral("127.0.0.1")}, {QStringLiteral("eth1"), QStringLiteral("127.0.0.3")}};
    bool closeAppVisible = false;
    answerDialog([&closeAppVisible](TFormNetAdapter *dialog) {
        closeAppVisible = dialog->ButtonCloseApp->isVisible();
        dialog->ButtonCloseApp->click();
    });
    // The dialog answers Close App during construction. The form is then terminating, no download
    // folder exists, and within 300 ms nothing reaches the lab.
    TMainForm f(w.environment());
    EXPECT_TRUE(closeAppVisible);
    EXPECT_TRUE(f.terminating());
    EXPECT_FALSE(QDir(w.appData.path() + QStringLiteral("/NAXO_Downloads")).exists());
    QTest::qWait(300);
    EXPECT_EQ(w.lab.events().size(), 0) << "nothing was sent";
}

TEST(Startup, TwoAdaptersChoiceBindsQueriesToIt)
{
    WindowFixture w(lab::defaultScenario(1));
    openOnSecondAdapter(w);
    EXPECT_EQ(w.form->LabelAdapterName->text(), QStringLiteral("second"));
    // Discovery is bound to the chosen adapter's address, and the first device's HTTP query must
    // come from it.
    EXPECT_EQ(w.form->session().discovery().localHost(), QStringLiteral("127.0.0.7"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.form->session().table().rowCount() == 1; }, 10000));
    const auto http = w.lab.events(QStringLiteral("http"), QStringLiteral("dev1"));
    ASSERT_FALSE(http.isEmpty());
    EXPECT_EQ(http[0][QStringLiteral("from")].toString(), QStringLiteral("127.0.0.7"));
}

TEST(Startup, UseAllAfterOneAdapter)
{
    WindowFixture w(lab::defaultScenario(1));
    TMainForm &f = openOnSecondAdapter(w);
    ASSERT_EQ(f.session().discovery().localHost(), QStringLiteral("127.0.0.7"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.session().table().rowCount() == 1; }, 10000));

    bool closeAppVisible = true;
    answerDialog([&closeAppVisible](TFormNetAdapter *dialog) {
        closeAppVisible = dialog->ButtonCloseApp->isVisible();
        dialog->ButtonAll->click();
    });
    // Opened from the button, the dialog hides Close App. Use All clears the bound address,
    // restarts the search and refills the table.
    f.ButtonSelectNetworkClick();
    EXPECT_FALSE(closeAppVisible) << "Close App is hidden when opened from the button";
    EXPECT_EQ(f.LabelAdapterName->text(), QStringLiteral("Using All Network Adapters"));
    EXPECT_EQ(f.session().discovery().localHost(), QString());
    EXPECT_EQ(w.info(), QStringLiteral("Searching for devices in the network")) << "the search restarted";
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.session().table().rowCount() == 1; }, 10000)) << "table refilled";
}

TEST(Startup, AnExceptionInAHandlerIsShownNotLost)
{
    // This object throws from event() when it gets a user event. The test expects the message to
    // appear as the text of a modal QMessageBox rather than be lost.
    struct Thrower : QObject {
        bool event(QEvent *e) override
        {
            if (e->type() == QEvent::User)
                throw std::runtime_error("The device table could not be written");
            return QObject::event(e);
        }
    } thrower;
    QString shown;
    // At 100 ms, inside the box's modal loop, this reads the box's text and closes it, which lets
    // processEvents return.
    QTimer::singleShot(100, [&shown] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->close();
        }
    });
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, QStringLiteral("The device table could not be written"));
}
