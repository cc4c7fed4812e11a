#pragma once

#include "net/adapterlist.h"
#include "app/devicegridview.h"
#include "app/elidedlabel.h"
#include "session/updatesession.h"

#include <QMainWindow>
#include <array>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;

namespace naxo {

class StatusSections;


// What the window takes from its surroundings. The program uses the
// defaults; tests inject adapters, folders, dialogs' answers and a profile
// that points at the lab.
struct MainFormEnvironment {
    SessionEnvironment session;
    std::function<QList<Adapter>()> adapters = &EthernetAdapters;
    std::function<QString(QWidget *)> chooseFirmware; // empty: the open-file dialog
    std::function<bool(QWidget *)> confirmStop;       // empty: the Yes/No box
    std::function<QString(QWidget *)> chooseExportFile; // empty: the save-file dialog
    std::function<QString(QWidget *)> chooseBundle;     // empty: the open-file dialog
    // Asked once before a batch that would take devices back to an older
    // build; empty: the Yes/No box.
    std::function<bool(QWidget *, const QString &question)> confirmDowngrade;
};

// The main window: the widgets, wired to the update session. It shows what
// the session decides and hands it the user's clicks; the adapter dialog,
// the file dialog and the close guard are its own.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(MainFormEnvironment environment = {}, QWidget *parent = nullptr);
    ~TMainForm() override;

    // True when "Close App" ended the start-up: the program must not run.
    bool terminating() const { return FTerminating; }

    UpdateSession &session() { return *FSession; }
    const UpdateSession &session() const { return *FSession; }

    // Controls, named as in the window's design.
    QWidget *ScaledLayout1;          // the client area, laid out by its texts' needs
    QStatusBar *StatusBar1;
    ElidedLabel *LabelInfo;          // the info line: what the tool is doing or just did
    ElidedLabel *LabelBatchSummary;  // how the last batch ended, with its report file
    ElidedLabel *LabelCheckOutcome;  // the update check's outcome, kept for the whole run
    QProgressBar *ProgressBar;       // the update check's download
    QLabel *Label1;                  // caption "Devices in the Network" over the grid
    QLabel *Label3;                  // caption "Selected Firmware Filename:"
    QLabel *LabelAktFileName;        // the selected firmware file's name
    QPushButton *ButtonLoadFirmware;
    QPushButton *ButtonImportBundle; // a firmware bundle from another PC
    QPushButton *ButtonSelectNetwork;
    QLabel *LabelAdapterName;        // the adapter discovery uses
    QLabel *Image1;                  // the logo; a double click shows every column
    DeviceGridView *Grid1;           // the device grid over the session's device table
    QPushButton *ButtonSelectAll;
    QPushButton *ButtonStartUpdate;
    QPushButton *ButtonAktualisieren; // "Refresh"

    // The window's handlers, public so tests can drive them directly.
    void SelectAdapter(bool ShowCloseApp);
    void ShowCompactColumns();
    void ShowAllColumns();
    void Grid1HeaderClick(int column);
    void Grid1CellClick(int column, int row);
    void Grid1CellDblClick(int column, int row);
    void ButtonStartUpdateClick();
    void ButtonSelectAllClick();
    void ButtonLoadFirmwareClick();
    void ButtonImportBundleClick();
    void ButtonSelectNetworkClick();
    void ButtonAktualisierenClick();
    // The folder "Select Firmware Manually" opens in.
    QString firmwareDialogFolder() const;
    // The row's "Show update log…" (right click): a modal dialog.
    void showUpdateLog(int row);
    // "Export device list…" (right click): every column as CSV; false when
    // cancelled or not written (the info line says which).
    bool exportDeviceList();
    // Space on the grid: the current row's Update tick, as a click on it.
    void toggleCurrentRow();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void connectSession();
    void showFirmwareDigest();
    void showGridMenu(int row, const QPoint &globalPos);
    void nameControlsForAccessibility();
    void InitMainWindow();
    void setUpdateButtonsVisible(bool visible);
    void setBatchControlsVisible(bool visible);
    void applyColumnLayout();
    void layoutControls();
    void copyAddress(int row);

    MainFormEnvironment FEnv;
    UpdateSession *FSession = nullptr;
    StatusSections *FStatus = nullptr;
    bool FTerminating = false;
    QString FLastFirmwareFolder; // of the last file picked by hand, in this run
    QString FPickedFileName;     // shown while its digest is taken
};

} // namespace naxo
