#include "mainform.h"
#include "devicegridmodel.h"
#include "elidedlabel.h"
#include "glyphs.h"
#include "netadapter.h"
#include "repaintthrottle.h"
#include "scaledlayout.h"
#include "updatelogdialog.h"
#include "csv.h"
#include "wholefile.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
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

namespace naxo {

namespace {

constexpr int kDesignWidth = 1328;
constexpr int kDesignHeight = 543;
constexpr int kStatusBarHeight = 22;
// At most this often does the grid repaint while rows stream in (25 per second).
constexpr int kGridRepaintIntervalMs = 40;
// During a batch every row's percentage changes all the time, and at 25
// paints a second the window's painting cost more CPU per MB uploaded than
// the uploads themselves (bench, batches of 20 and 100); ten a second keep
// the rows live at well under curl's CPU per MB.
constexpr int kBatchRepaintIntervalMs = 100;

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
    // The view goes before its model, and the model before the table it
    // listens to.
    delete Grid1;
    Grid1 = nullptr;
    delete FModel;
    FModel = nullptr;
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

    ScaledLayout1 = new ScaledLayout(kDesignWidth, kDesignHeight - kStatusBarHeight, this);
    setCentralWidget(ScaledLayout1);

    StatusBar1 = statusBar();
    StatusBar1->setSizeGripEnabled(true);
    // Each section shows what fits, cut between words, and the whole text
    // in its tooltip.
    LabelInfo = new ElidedLabel(QStringLiteral("Info"));
    LabelInfo->setObjectName(QStringLiteral("LabelInfo"));
    StatusBar1->addWidget(LabelInfo, 1);
    LabelBatchSummary = new ElidedLabel;
    LabelBatchSummary->setObjectName(QStringLiteral("LabelBatchSummary"));
    StatusBar1->addWidget(LabelBatchSummary);
    LabelCheckOutcome = new ElidedLabel;
    LabelCheckOutcome->setObjectName(QStringLiteral("LabelCheckOutcome"));
    StatusBar1->addPermanentWidget(LabelCheckOutcome);
    ProgressBar = new QProgressBar;
    ProgressBar->setRange(0, 100);
    ProgressBar->setFixedWidth(296);
    ProgressBar->setVisible(false);
    StatusBar1->addPermanentWidget(ProgressBar);

    auto label = [this](const QString &text, const QRect &r, const char *name, bool blue) {
        auto *l = new QLabel(text);
        l->setObjectName(QString::fromLatin1(name));
        if (blue)
            l->setStyleSheet(QString::fromLatin1(kLabelStyleBlue));
        ScaledLayout1->place(l, r);
        return l;
    };
    auto button = [this](const QString &text, QRect r, const char *name) {
        auto *b = new QPushButton(text);
        b->setObjectName(QString::fromLatin1(name));
        // At least as wide as its text: the platform's font and frame may
        // need a few pixels more than the design gives.
        r.setWidth(std::max(r.width(), b->sizeHint().width()));
        ScaledLayout1->place(b, r);
        return b;
    };
    Label1 = label(QStringLiteral("Devices in the Network"), {8, 80, 300, 20}, "Label1", true);
    Label3 = label(QStringLiteral("Selected Firmware Filename:"), {170, 8, 200, 22}, "Label3", true);
    // The file name follows the caption, wherever the platform's font ends it.
    const int captionEnd = 170 + Label3->sizeHint().width() + 8;
    Label3->setMinimumWidth(0);
    ScaledLayout1->setDesignRect(Label3, {170, 8, captionEnd - 170, 22});
    LabelAktFileName = label(QStringLiteral("---"), {std::max(325, captionEnd), 8, 520, 22}, "LabelAktFileName", true);
    ButtonLoadFirmware = button(QStringLiteral("Select Firmware Manually"), {4, 8, 153, 22}, "ButtonLoadFirmware");
    ButtonSelectNetwork = button(QStringLiteral("Select Network Adapter"), {4, 40, 153, 22}, "ButtonSelectNetwork");
    LabelAdapterName = label(QStringLiteral("AdapterName"), {170, 40, 400, 22}, "LabelAdapterName", false);

    Image1 = new QLabel;
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(Logo(100));
    Image1->setScaledContents(true);
    Image1->installEventFilter(this);
    ScaledLayout1->place(Image1, {1074, 3, 100, 100});

    Grid1 = new QTableView;
    Grid1->setObjectName(QStringLiteral("Grid1"));
    {
        // A MAC text must fit the designed 110 pixels.
        QFont gridFont = this->font();
        gridFont.setPixelSize(11);
        gridFont.setStretch(QFont::SemiCondensed);
        Grid1->setFont(gridFont);
    }
    FModel = new DeviceGridModel(FSession->table(), this);
    FModel->setFullProgress([this](const QString &mac) { return FSession->fullProgress(mac); });
    Grid1->setModel(FModel);
    Grid1->setItemDelegateForColumn(int(Field::Update), new GlyphDelegate(Grid1));
    FRepaintThrottle = new RepaintThrottle(Grid1, kGridRepaintIntervalMs); // owned by the grid
    WarmGlyphs(Grid1->verticalHeader()->defaultSectionSize() - 4); // not while the first rows arrive
    Grid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid1->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid1->setShowGrid(true);
    Grid1->setTabKeyNavigation(true);
    Grid1->verticalHeader()->setVisible(false);
    Grid1->verticalHeader()->setDefaultSectionSize(24);
    // Every row has the same height: a thousand rows need no measuring.
    Grid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Grid1->horizontalHeader()->setSectionsClickable(true);
    Grid1->horizontalHeader()->setHighlightSections(false);
    Grid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    for (const FieldSpec &f : DeviceFields())
        Grid1->setColumnWidth(int(f.field), f.width);
    connect(Grid1->horizontalHeader(), &QHeaderView::sectionClicked, this, &TMainForm::Grid1HeaderClick);
    connect(Grid1, &QTableView::clicked, this, [this](const QModelIndex &i) { Grid1CellClick(i.column(), i.row()); });
    connect(Grid1, &QTableView::doubleClicked, this,
            [this](const QModelIndex &i) { Grid1CellDblClick(i.column(), i.row()); });
    Grid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Grid1, &QWidget::customContextMenuRequested, this, &TMainForm::showGridMenu);
    Grid1->installEventFilter(this); // Space ticks the current row
    ScaledLayout1->place(Grid1, {4, 104, 1317, 355});

    ButtonSelectAll = button(QStringLiteral("Select all"), {16, 480, 80, 22}, "ButtonSelectAll");
    ButtonStartUpdate = button(QStringLiteral("Start Update"), {216, 482, 89, 22}, "ButtonStartUpdate");
    ButtonAktualisieren = button(QStringLiteral("Refresh"), {712, 482, 57, 22}, "ButtonAktualisieren");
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
    connect(ButtonSelectNetwork, &QPushButton::clicked, this, &TMainForm::ButtonSelectNetworkClick);
    connect(ButtonSelectAll, &QPushButton::clicked, this, &TMainForm::ButtonSelectAllClick);
    connect(ButtonStartUpdate, &QPushButton::clicked, this, &TMainForm::ButtonStartUpdateClick);
    connect(ButtonAktualisieren, &QPushButton::clicked, this, &TMainForm::ButtonAktualisierenClick);

}

void TMainForm::connectSession()
{
    UpdateSession *session = FSession;
    connect(session, &UpdateSession::infoText, LabelInfo, &QLabel::setText);
    connect(session, &UpdateSession::checkProgress, this, [this](int percent) {
        ProgressBar->setVisible(true);
        ProgressBar->setValue(percent);
    });
    connect(session, &UpdateSession::updateCheckFinished, this,
            [this](const UpdateCheckOutcome &outcome, const QString &fileLabel) {
                ProgressBar->setVisible(false);
                if (FPickedFileName.isEmpty()) // a file picked by hand stays the one shown
                    LabelAktFileName->setText(fileLabel);
                showFirmwareDigest();
                showCheckOutcome(outcome);
                if (outcome.firmwareUsable)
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
        FRepaintThrottle->setInterval(kBatchRepaintIntervalMs);
        setBatchControlsVisible(false);
        LabelBatchSummary->clear();
    });
    connect(session, &UpdateSession::batchReportWritten, this,
            [this](const QString &csvPath, int confirmed, int failed) {
                const QString report = csvPath.isEmpty() ? QString() : QFileInfo(csvPath).fileName();
                LabelBatchSummary->setText(BatchSummaryText(confirmed, failed, report));
                LabelBatchSummary->setToolTip(QDir::toNativeSeparators(csvPath));
            });
    connect(session, &UpdateSession::batchFinished, this, [this] {
        FRepaintThrottle->setInterval(kGridRepaintIntervalMs);
        setBatchControlsVisible(true);
    });
}

void TMainForm::showCheckOutcome(const UpdateCheckOutcome &outcome)
{
    // The info line moves on to the search; this section keeps why Start
    // Update is there or not for as long as the program runs.
    const TAktVersions &entry = FSession->catalogueEntry();
    LabelCheckOutcome->setText(QStringLiteral("Update check: ")
                               + (outcome.info.isEmpty() ? QStringLiteral("status %1").arg(entry.Status) : outcome.info));
    QStringList tip{QStringLiteral("Status code: %1").arg(entry.Status)};
    const QString date = CatalogueDateTimeText(entry.DateTime);
    tip << QStringLiteral("Catalogue date: ") + (date.isEmpty() ? QStringLiteral("unknown") : date);
    const QFileInfo file(FSession->firmwareFile());
    if (outcome.firmwareUsable && file.isFile())
        tip << QStringLiteral("Firmware size: %1 bytes").arg(file.size());
    else
        tip << QStringLiteral("Firmware size: no firmware file");
    LabelCheckOutcome->setToolTip(tip.join(u'\n'));
}

void TMainForm::nameControlsForAccessibility()
{
    // Buttons and text labels are read by their text; these are not text.
    Grid1->setAccessibleName(QStringLiteral("Devices in the Network"));
    Grid1->setAccessibleDescription(QStringLiteral("One row per device. Space ticks the current row for the update; "
                                                   "Tab moves between cells, Ctrl+Tab leaves the table."));
    Image1->setAccessibleName(QStringLiteral("NAXO logo"));
    Image1->setAccessibleDescription(QStringLiteral("A double click shows every column"));
    ProgressBar->setAccessibleName(QStringLiteral("Firmware download"));
    StatusBar1->setAccessibleName(QStringLiteral("Status"));
}

void TMainForm::showGridMenu(const QPoint &at)
{
    const int row = Grid1->indexAt(at).row();
    QMenu menu(this);
    if (row >= 0)
        menu.addAction(QStringLiteral("Show update log\u2026"), this, [this, row] { showUpdateLog(row); });
    menu.addAction(QStringLiteral("Export device list\u2026"), this, [this] { exportDeviceList(); });
    menu.exec(Grid1->viewport()->mapToGlobal(at));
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
    const QString sha = FSession->firmwareSha256();
    LabelAktFileName->setToolTip(sha.isEmpty() ? QString() : QStringLiteral("SHA-256: ") + sha);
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
    // Every column is designed visible; the grid starts compact.
    FColumnVisible.fill(true);
    ShowCompactColumns();
}

// ---- Adapter choice ------------------------------------------------------

void TMainForm::SelectAdapter(bool ShowCloseApp)
{
    const bool wasSearching = FSession->searching();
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

void TMainForm::applyColumnLayout(int widthAdjust)
{
    int w = 25;
    for (const FieldSpec &f : DeviceFields())
        w += Grid1->isColumnHidden(int(f.field)) ? -1 : f.width;
    resize(w, height());
    ScaledLayout1->setOriginalWidth(w);
    QRect logo = ScaledLayout1->designRect(Image1);
    logo.moveLeft(w - 105);
    ScaledLayout1->setDesignRect(Image1, logo);
    QRect grid = ScaledLayout1->designRect(Grid1);
    grid.setWidth(w - widthAdjust);
    ScaledLayout1->setDesignRect(Grid1, grid);
}

void TMainForm::ShowCompactColumns()
{
    for (int c = 0; c < kFieldCount; ++c) {
        if (!FieldSpecOf(Field(c)).compact)
            FColumnVisible[size_t(c)] = false;
    }
    for (int c = 0; c < kFieldCount; ++c)
        Grid1->setColumnHidden(c, !FColumnVisible[size_t(c)]);
    applyColumnLayout(4);
}

void TMainForm::ShowAllColumns()
{
    for (int c = 0; c < kFieldCount; ++c)
        Grid1->setColumnHidden(c, false);
    applyColumnLayout(6);
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Image1 && event->type() == QEvent::MouseButtonDblClick)
        ShowAllColumns(); // Image1DblClick
    if (watched == Grid1 && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            toggleCurrentRow();
            return true; // not the view's own selection toggle
        }
        // Tab moves between the grid's cells, so Ctrl+Tab (with Shift:
        // backwards) is the keyboard's way out of it.
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tab && (key->modifiers() & Qt::ControlModifier)) {
            const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
            focusNextPrevChild(!back);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- Update batch ----------------------------------------------------------

void TMainForm::ButtonStartUpdateClick()
{
    FSession->startBatch();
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
