#include "app/mainform.h"
#include "app/celldelegate.h"
#include "app/devicegridmodel.h"
#include "app/elidedlabel.h"
#include "app/glyphs.h"
#include "app/netadapter.h"
#include "app/repaintthrottle.h"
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

    ScaledLayout1 = new QWidget(this);
    ScaledLayout1->setObjectName(QStringLiteral("ScaledLayout1"));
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
    Grid1->setItemDelegate(new CellDelegate(Grid1));
    Grid1->setItemDelegateForColumn(int(Field::Update), new GlyphDelegate(Grid1));
    // One line per row: a long text is cut with "…" and shown whole on hover.
    Grid1->setWordWrap(false);
    Grid1->setTextElideMode(Qt::ElideRight);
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
    // The designed widths hold whatever the style's own minimum (wider
    // under some styles, which would push the last column out of view).
    Grid1->horizontalHeader()->setMinimumSectionSize(16);
    for (const FieldSpec &f : DeviceFields())
        Grid1->setColumnWidth(int(f.field), f.width);
    connect(Grid1->horizontalHeader(), &QHeaderView::sectionClicked, this, &TMainForm::Grid1HeaderClick);
    connect(Grid1, &QTableView::clicked, this, [this](const QModelIndex &i) { Grid1CellClick(i.column(), i.row()); });
    connect(Grid1, &QTableView::doubleClicked, this,
            [this](const QModelIndex &i) { Grid1CellDblClick(i.column(), i.row()); });
    Grid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Grid1, &QWidget::customContextMenuRequested, this, &TMainForm::showGridMenu);
    Grid1->installEventFilter(this); // Space ticks the current row

    ButtonSelectAll = button(QStringLiteral("Select all"), "ButtonSelectAll");
    ButtonStartUpdate = button(QStringLiteral("Start Update"), "ButtonStartUpdate");
    ButtonAktualisieren = button(QStringLiteral("Refresh"), "ButtonAktualisieren");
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
    const TAktVersions &entry = FSession->firmware().catalogueEntry();
    LabelCheckOutcome->setText(QStringLiteral("Update check: ")
                               + (outcome.info.isEmpty() ? QStringLiteral("status %1").arg(entry.Status) : outcome.info));
    QStringList tip{QStringLiteral("Status code: %1").arg(entry.Status)};
    const QString date = CatalogueDateTimeText(entry.DateTime);
    tip << QStringLiteral("Catalogue date: ") + (date.isEmpty() ? QStringLiteral("unknown") : date);
    const QFileInfo file(FSession->firmware().file());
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
    const QString sha = FSession->firmware().sha256();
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
    int w = 25;
    for (const FieldSpec &f : DeviceFields())
        w += Grid1->isColumnHidden(int(f.field)) ? -1 : f.width;
    // The layouts keep the logo at the right edge and give the grid the
    // window's width; a window narrower than its controls' texts need is
    // not possible, so the width can end up larger than w.
    resize(w, height());
}

void TMainForm::ShowCompactColumns()
{
    for (int c = 0; c < kFieldCount; ++c) {
        if (!FieldSpecOf(Field(c)).compact)
            FColumnVisible[size_t(c)] = false;
    }
    for (int c = 0; c < kFieldCount; ++c)
        Grid1->setColumnHidden(c, !FColumnVisible[size_t(c)]);
    applyColumnLayout();
}

void TMainForm::ShowAllColumns()
{
    for (int c = 0; c < kFieldCount; ++c)
        Grid1->setColumnHidden(c, false);
    applyColumnLayout();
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
