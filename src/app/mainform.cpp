#include "app/mainform.h"
#include "app/devicegridview.h"
#include "app/elidedlabel.h"
#include "app/glyphs.h"
#include "app/netadapter.h"
#include "app/statussections.h"
#include "app/updatelogdialog.h"
#include "core/csv.h"
#include "core/wholefile.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

namespace naxo {

namespace {

constexpr int kDesignWidth = 1328;
constexpr int kDesignHeight = 543;

const char kLabelStyleBlue[] = "color: #1a5fb4; font-weight: bold; font-size: 14px;";

} // namespace

TMainForm::TMainForm(MainFormEnvironment environment, QWidget *parent)
    : QMainWindow(parent), FEnv(std::move(environment))
{
    // The session is built first: the grid shows its table.
    FSession = new UpdateSession(FEnv.session, this);
    buildControls();
    connectSession();
    LabelAdapterName->setText(QStringLiteral("Using Standard Network Adapter"));
    if (FEnv.adapters().size() > 1)
        SelectAdapter(true);
    // "Close App": no folder, no socket set-up, no thread.
    if (FTerminating)
        return;
    InitMainWindow();
}

TMainForm::~TMainForm()
{
    FSession->shutdown();
    // The grid (and its model) goes before the table it listens to.
    delete Grid1;
    Grid1 = nullptr;
}

void TMainForm::buildControls()
{
    setWindowTitle(QStringLiteral("NAXO Updater"));
    setObjectName(QStringLiteral("MainForm"));
    resize(kDesignWidth, kDesignHeight);
    // The design's 12-pixel text; the platform's default font is larger and
    // would crowd the grid's designed column widths.
    QFont designFont = this->font();
    designFont.setPixelSize(12);
    setFont(designFont);

    ScaledLayout1 = new QWidget(this);
    ScaledLayout1->setObjectName(QStringLiteral("ScaledLayout1"));
    setCentralWidget(ScaledLayout1);
    StatusBar1 = statusBar();
    FStatus = new StatusSections(StatusBar1);
    LabelInfo = FStatus->info();
    LabelBatchSummary = FStatus->batchSummary();
    LabelCheckOutcome = FStatus->checkOutcome();
    ProgressBar = FStatus->progress();

    // Every control takes its size from its text (the layouts below read
    // the size hints), so another platform's font, a larger text setting or
    // a scale factor never cuts one. The two texts that can run long, the
    // file name and the adapter's name, are cut between words with the
    // whole text in their tooltip.
    auto label = [](QLabel *l, const char *name, bool blue) {
        l->setObjectName(QString::fromLatin1(name));
        if (blue)
            l->setStyleSheet(QString::fromLatin1(kLabelStyleBlue));
        return l;
    };
    auto button = [](const QString &text, const char *name) {
        auto *b = new QPushButton(text);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    Label1 = label(new QLabel(QStringLiteral("Devices in the Network")), "Label1", true);
    Label3 = label(new QLabel(QStringLiteral("Selected Firmware Filename:")), "Label3", true);
    LabelAktFileName = label(new ElidedLabel(QStringLiteral("---")), "LabelAktFileName", true);
    ButtonLoadFirmware = button(QStringLiteral("Select Firmware Manually"), "ButtonLoadFirmware");
    ButtonSelectNetwork = button(QStringLiteral("Select Network Adapter"), "ButtonSelectNetwork");
    LabelAdapterName = label(new ElidedLabel(QStringLiteral("AdapterName")), "LabelAdapterName", false);

    Image1 = new QLabel;
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(Logo(100));
    Image1->setScaledContents(true);
    Image1->installEventFilter(this);
    Image1->setFixedSize(100, 100);

    Grid1 = new DeviceGridView(FSession->table(), [this](const QString &mac) { return FSession->fullProgress(mac); });
    Grid1->setObjectName(QStringLiteral("Grid1"));
    connect(Grid1, &DeviceGridView::headerClicked, this, &TMainForm::Grid1HeaderClick);
    connect(Grid1, &DeviceGridView::cellClicked, this, &TMainForm::Grid1CellClick);
    connect(Grid1, &DeviceGridView::cellDoubleClicked, this, &TMainForm::Grid1CellDblClick);
    connect(Grid1, &DeviceGridView::toggleRequested, this, [this](int row) { Grid1CellClick(int(Field::Update), row); });
    connect(Grid1, &DeviceGridView::menuRequested, this, &TMainForm::showGridMenu);

    ButtonSelectAll = button(QStringLiteral("Select all"), "ButtonSelectAll");
    ButtonStartUpdate = button(QStringLiteral("Start Update"), "ButtonStartUpdate");
    ButtonAktualisieren = button(QStringLiteral("Refresh"), "ButtonAktualisieren");
    // Last in the tab order, at the bottom right: the design's top rows
    // keep their width.
    ButtonImportBundle = button(QStringLiteral("Import Firmware Bundle"), "ButtonImportBundle");
    ButtonImportBundle->setToolTip(QStringLiteral("A firmware bundle exported on another PC (naxo-cli firmware export): "
                                                  "checked whole, kept, and selected"));
    layoutControls();
    // The default button: Enter anywhere in the window presses it.
    ButtonStartUpdate->setDefault(true);
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *enter = new QShortcut(QKeySequence(key), this);
        connect(enter, &QShortcut::activated, this, [this] {
            if (ButtonStartUpdate->isVisible() && ButtonStartUpdate->isEnabled() && !FSession->closing())
                ButtonStartUpdate->click();
        });
    }
    nameControlsForAccessibility();
    connect(ButtonLoadFirmware, &QPushButton::clicked, this, &TMainForm::ButtonLoadFirmwareClick);
    connect(ButtonImportBundle, &QPushButton::clicked, this, &TMainForm::ButtonImportBundleClick);
    connect(ButtonSelectNetwork, &QPushButton::clicked, this, &TMainForm::ButtonSelectNetworkClick);
    connect(ButtonSelectAll, &QPushButton::clicked, this, &TMainForm::ButtonSelectAllClick);
    connect(ButtonStartUpdate, &QPushButton::clicked, this, &TMainForm::ButtonStartUpdateClick);
    connect(ButtonAktualisieren, &QPushButton::clicked, this, &TMainForm::ButtonAktualisierenClick);

}

void TMainForm::layoutControls()
{
    // The design's arrangement: the firmware and adapter lines with the logo
    // to their right, the grid's caption, the grid taking what room there
    // is, and the batch buttons under it.
    auto *top = new QGridLayout;
    top->setContentsMargins(0, 0, 5, 0); // the logo keeps 5 pixels from the edge
    top->setHorizontalSpacing(13);
    top->addWidget(ButtonLoadFirmware, 0, 0);
    top->addWidget(Label3, 0, 1);
    top->addWidget(LabelAktFileName, 0, 2);
    top->addWidget(ButtonSelectNetwork, 1, 0);
    top->addWidget(LabelAdapterName, 1, 1, 1, 2);
    top->addWidget(Label1, 2, 0, 1, 3, Qt::AlignLeft | Qt::AlignBottom);
    top->addWidget(Image1, 0, 3, 3, 1, Qt::AlignRight | Qt::AlignTop);
    top->setColumnStretch(2, 1);
    top->setRowStretch(2, 1);

    // Start Update and Refresh come and go with the update check and the
    // batch; the others keep their places meanwhile.
    for (QPushButton *b : {ButtonStartUpdate, ButtonAktualisieren}) {
        QSizePolicy policy = b->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        b->setSizePolicy(policy);
    }
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(12, 0, 0, 0);
    bottom->addWidget(ButtonSelectAll);
    bottom->addSpacing(100);
    bottom->addWidget(ButtonStartUpdate);
    bottom->addStretch(4);
    bottom->addWidget(ButtonAktualisieren);
    bottom->addStretch(1);
    bottom->addWidget(ButtonImportBundle);
    bottom->addSpacing(8);

    // The grid reaches the window's right edge: the window's width is the
    // columns' widths plus the room of its frame and scroll bar.
    auto *layout = new QVBoxLayout(ScaledLayout1);
    layout->setContentsMargins(4, 3, 0, 6);
    layout->setSpacing(4);
    layout->addLayout(top);
    layout->addWidget(Grid1, 1);
    layout->addLayout(bottom);
}

void TMainForm::connectSession()
{
    UpdateSession *session = FSession;
    connect(session, &UpdateSession::infoText, FStatus, &StatusSections::showInfo);
    connect(session, &UpdateSession::warning, FStatus, &StatusSections::showInfo);
    connect(session, &UpdateSession::bundleImported, this, [this](bool ok) {
        if (ok)
            FPickedFileName.clear(); // the imported firmware is the one shown now
    });
    connect(session, &UpdateSession::checkProgress, FStatus, &StatusSections::showCheckProgress);
    connect(session, &UpdateSession::updateCheckFinished, this,
            [this](const CheckStatusMeaning &meaning, const QString &fileLabel) {
                if (FPickedFileName.isEmpty()) // a file picked by hand stays the one shown
                    LabelAktFileName->setText(fileLabel);
                showFirmwareDigest();
                FStatus->showCheckMeaning(meaning, FSession->firmware().catalogueEntry(), FSession->firmware().file());
                if (meaning.firmwareUsable)
                    setUpdateButtonsVisible(true);
            });
    connect(session, &UpdateSession::activationFailed, this, [this] {
        LabelAdapterName->setText(LabelAdapterName->text() + QStringLiteral(": Cannot connect!!!"));
    });
    // A hand-picked file is hashed off the UI thread; until its digest is
    // known the label says so, and the tooltip then names it.
    connect(session, &UpdateSession::firmwareSelected, this, [this](const QString &fileName) {
        FPickedFileName = fileName;
        LabelAktFileName->setText(fileName + QStringLiteral(" (checking\u2026)"));
        showFirmwareDigest();
        setUpdateButtonsVisible(true);
    });
    connect(session, &UpdateSession::firmwareDigestReady, this, [this](const QString &sha256) {
        LabelAktFileName->setText(sha256.isEmpty() ? FPickedFileName + QStringLiteral(" (not readable)")
                                                   : FPickedFileName);
        showFirmwareDigest();
    });
    connect(session, &UpdateSession::selectAllTextChanged, ButtonSelectAll, &QPushButton::setText);
    connect(session, &UpdateSession::batchStarted, this, [this] {
        Grid1->setBatchRunning(true);
        setBatchControlsVisible(false);
        FStatus->clearBatchSummary();
    });
    connect(session, &UpdateSession::batchReportWritten, FStatus, &StatusSections::showBatchSummary);
    connect(session, &UpdateSession::batchFinished, this, [this] {
        Grid1->setBatchRunning(false);
        setBatchControlsVisible(true);
    });
}

void TMainForm::nameControlsForAccessibility()
{
    // Buttons and text labels are read by their text; these are not text.
    Grid1->setAccessibleName(QStringLiteral("Devices in the Network"));
    Grid1->setAccessibleDescription(QStringLiteral("One row per device. Space ticks the current row for the update; "
                                                   "Tab moves between cells, Ctrl+Tab leaves the table."));
    Image1->setAccessibleName(QStringLiteral("NAXO logo"));
    Image1->setAccessibleDescription(QStringLiteral("A double click shows every column"));
}

void TMainForm::showGridMenu(int row, const QPoint &globalPos)
{
    QMenu menu(this);
    if (row >= 0)
        menu.addAction(QStringLiteral("Show update log\u2026"), this, [this, row] { showUpdateLog(row); });
    menu.addAction(QStringLiteral("Export device list\u2026"), this, [this] { exportDeviceList(); });
    menu.exec(globalPos);
}

bool TMainForm::exportDeviceList()
{
    const QString suggested = QDir(FSession->downloadDir()).filePath(QStringLiteral("NAXO_Devices.csv"));
    const QString path = FEnv.chooseExportFile
        ? FEnv.chooseExportFile(this)
        : QFileDialog::getSaveFileName(this, QStringLiteral("Export device list"), suggested,
                                       QStringLiteral("CSV files (*.csv)"));
    if (path.isEmpty())
        return false;
    QString error;
    if (!WriteWholeFile(path, DeviceTableCsv(FSession->table()), &error)) {
        LabelInfo->setText(QStringLiteral("Device list not exported: ") + error);
        return false;
    }
    LabelInfo->setText(QStringLiteral("Device list exported: ") + QDir::toNativeSeparators(path));
    return true;
}

void TMainForm::toggleCurrentRow()
{
    const QModelIndex current = Grid1->currentIndex();
    if (current.isValid())
        Grid1CellClick(int(Field::Update), current.row());
}

void TMainForm::showFirmwareDigest()
{
    const FirmwareChoice &firmware = FSession->firmware();
    const QString sha = firmware.sha256();
    if (sha.isEmpty() && !firmware.file().isEmpty() && firmware.digestPending()) {
        LabelAktFileName->setToolTip(QString());
        return;
    }
    QStringList tip;
    if (!sha.isEmpty())
        tip << QStringLiteral("SHA-256: ") + sha;
    // Who vouches for the image: the signer, or why nobody does.
    if (firmware.signature() == SignatureState::Verified)
        tip << QStringLiteral("Signed by key ") + firmware.keyId();
    else if (firmware.sentUnsigned())
        tip << QStringLiteral("Not signed: sent without a signature by explicit choice");
    else if (firmware.signature() == SignatureState::Refused)
        tip << QStringLiteral("Refused: ") + firmware.whyNotSendable();
    else if (!firmware.file().isEmpty())
        tip << QStringLiteral("Not signed: no trusted key is set up, only the catalogue's size and digest are checked");
    LabelAktFileName->setToolTip(tip.join(u'\n'));
}

void TMainForm::InitMainWindow()
{
    ButtonStartUpdate->setVisible(false);
    ButtonAktualisieren->setVisible(false);
    ProgressBar->setVisible(false);
    ProgressBar->setValue(0);
    // The download folder, then the update check; the socket stays inactive
    // until the check has ended.
    FSession->start();
    ShowCompactColumns(); // every column is designed visible; the grid starts compact
}

// ---- Adapter choice ------------------------------------------------------

void TMainForm::SelectAdapter(bool ShowCloseApp)
{
    const bool wasSearching = FSession->discovery().searching();
    if (wasSearching)
        FSession->stopSearch();
    TFormNetAdapter dialog(FEnv.adapters(), this);
    dialog.ButtonCloseApp->setVisible(ShowCloseApp);
    const int result = dialog.exec();
    if (result == ResultOK) {
        FSession->setLocalHost(dialog.selectedAddress());
        LabelAdapterName->setText(dialog.selectedName());
    } else if (result == ResultCancel) {
        FTerminating = true;
        QCoreApplication::quit();
    } else if (result == ResultYes) {
        FSession->setLocalHost(QString());
        LabelAdapterName->setText(QStringLiteral("Using All Network Adapters"));
    }
    if (wasSearching && !FTerminating)
        FSession->startSearch();
}

void TMainForm::ButtonSelectNetworkClick()
{
    if (!FSession->canChangeSettings())
        return;
    SelectAdapter(false);
    if (!FTerminating)
        FSession->refresh();
}

void TMainForm::ButtonAktualisierenClick()
{
    FSession->refresh();
}

void TMainForm::setUpdateButtonsVisible(bool visible)
{
    ButtonStartUpdate->setVisible(visible);
    ButtonAktualisieren->setVisible(visible);
}

void TMainForm::setBatchControlsVisible(bool visible)
{
    ButtonSelectAll->setVisible(visible);
    setUpdateButtonsVisible(visible);
}

// ---- Grid ------------------------------------------------------------------

void TMainForm::Grid1HeaderClick(int column)
{
    if (column < 0 || column >= kFieldCount)
        return;
    LabelInfo->setText(FSession->table().sortByField(Field(column)));
}

void TMainForm::copyAddress(int row)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return; // no clipboard service: nothing is copied or shown
    const QString address = FSession->table().rowAt(row).IpAddress;
    clipboard->setText(address);
    LabelInfo->setText(QStringLiteral("Copy IP-Address to Clipboard: ") + address);
}

void TMainForm::Grid1CellClick(int column, int row)
{
    if (row < 0 || row >= FSession->table().rowCount())
        return;
    if (column == int(Field::IpAddress)) {
        copyAddress(row);
        return;
    }
    if (column == int(Field::Update)) {
        const QString text = FSession->toggleUpdate(row);
        if (!text.isEmpty())
            LabelInfo->setText(text);
    }
}

void TMainForm::Grid1CellDblClick(int, int row)
{
    if (row < 0 || row >= FSession->table().rowCount())
        return;
    const QString url = FSession->statusPageUrl(row);
    copyAddress(row);
    QDesktopServices::openUrl(QUrl(url)); // whether a browser started is not checked
}

void TMainForm::showUpdateLog(int row)
{
    if (row < 0 || row >= FSession->table().rowCount())
        return;
    const DeviceRow &r = FSession->table().rowAt(row);
    UpdateLogDialog dialog(r.Name.isEmpty() ? r.MAC : r.Name + QStringLiteral(" (") + r.MAC + u')',
                           FSession->updateLog(r.MAC), this);
    dialog.exec();
}

void TMainForm::applyColumnLayout()
{
    // The layouts keep the logo at the right edge and give the grid the
    // window's width; a window narrower than its controls' texts need is
    // not possible, so the width can end up larger than the columns'.
    resize(Grid1->columnsWidth(), height());
}

void TMainForm::ShowCompactColumns()
{
    Grid1->showCompactColumns();
    applyColumnLayout();
}

void TMainForm::ShowAllColumns()
{
    Grid1->showAllColumns();
    applyColumnLayout();
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Image1 && event->type() == QEvent::MouseButtonDblClick)
        ShowAllColumns(); // Image1DblClick
    return QMainWindow::eventFilter(watched, event);
}

// ---- Update batch ----------------------------------------------------------

void TMainForm::ButtonStartUpdateClick()
{
    // A device newer than the firmware is never ticked by the rule; ticked
    // by hand, it is asked about once before anything starts.
    const ExpectedBuild &firmwareBuild = FSession->firmware().expectedBuild();
    QStringList newer;
    const DeviceTable &table = FSession->table();
    for (int i = 0; i < table.rowCount(); ++i) {
        const DeviceRow &row = table.rowAt(i);
        if (row.Update == StageCode(JobStage::Selected) && IsDowngrade(BuildKeyOf(row.BuildInfo), firmwareBuild.key))
            newer << QStringLiteral("%1 (%2, %3)").arg(row.Name, row.IpAddress, row.BuildInfo);
    }
    if (!newer.isEmpty()) {
        const QString question = QStringLiteral("The firmware %1 is older than the device's build on %2 ticked "
                                                "device(s):\n%3\n\nUpdate them to the older build anyway?")
                                     .arg(firmwareBuild.text)
                                     .arg(newer.size())
                                     .arg(newer.join(u'\n'));
        const bool yes = FEnv.confirmDowngrade ? FEnv.confirmDowngrade(this, question)
                                               : QMessageBox::question(this, QStringLiteral("NAXO Updater"), question)
                == QMessageBox::Yes;
        if (!yes) {
            FStatus->showInfo(QStringLiteral("Nothing started: the firmware is older than the device's build"));
            return;
        }
    }
    FSession->startBatch();
}

void TMainForm::ButtonImportBundleClick()
{
    if (!FSession->canChangeSettings())
        return;
    const QString path = FEnv.chooseBundle
        ? FEnv.chooseBundle(this)
        : QFileDialog::getOpenFileName(this, QStringLiteral("Import Firmware Bundle"), firmwareDialogFolder(),
                                       QStringLiteral("Firmware bundles (*.naxobundle);;All files (*)"));
    FSession->importBundle(path); // a cancelled dialog changes nothing
}

void TMainForm::ButtonSelectAllClick()
{
    const QString text = FSession->selectAll();
    if (!text.isEmpty())
        ButtonSelectAll->setText(text);
}

void TMainForm::ButtonLoadFirmwareClick()
{
    if (!FSession->canChangeSettings())
        return;
    const QString path = FEnv.chooseFirmware
        ? FEnv.chooseFirmware(this)
        : QFileDialog::getOpenFileName(this, QString(), firmwareDialogFolder(),
                                       QString::fromLatin1(kFirmwareFilter));
    if (FSession->selectFirmware(path)) // a cancelled dialog changes nothing
        FLastFirmwareFolder = QFileInfo(path).absolutePath();
}

QString TMainForm::firmwareDialogFolder() const
{
    // Where firmware lives: the download folder, then the folder of the last
    // file picked in this run.
    return FLastFirmwareFolder.isEmpty() ? FSession->downloadDir() : FLastFirmwareFolder;
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    if (FSession->batchRunning()) {
        const bool stop = FEnv.confirmStop
            ? FEnv.confirmStop(this)
            : QMessageBox::question(this, windowTitle(),
                                    QStringLiteral("The update is in progress!\r\n Are you sure you want to stop this?"),
                                    QMessageBox::Yes | QMessageBox::No) != QMessageBox::No;
        if (!stop) {
            event->ignore();
            return;
        }
    }
    FSession->shutdown();
    event->accept();
}

} // namespace naxo
