#pragma once

#include <QString>

namespace naxo {

// The folder that holds the user's application data: on Windows the
// roaming one (%APPDATA%), as the tool always used; elsewhere the generic
// data location (~/.local/share). Empty when the system names none.
QString RoamingDataFolder();

// The tool's own folder in it, for what it keeps across runs (its
// diagnostics log): "NAXO Updater" on Windows, "naxo-updater" elsewhere.
// Empty when the system names no data folder.
QString ToolDataFolder();

// The per-user download folder (in appDataDir, or when it is empty in the
// roaming data folder) with the platform's separator at the end; made when
// it does not exist. Empty when there is no per-user data folder (an empty
// APPDATA on Windows).
QString DownloadFolder(const QString &appDataDir);

} // namespace naxo
