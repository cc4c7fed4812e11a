#pragma once

#include <QTableView>
#include <array>
#include <functional>

#include "core/devicefields.h"

namespace naxo {

class DeviceGridModel;
class DeviceTable;
class RepaintThrottle;

// The device grid: a view over the session's device table with the
// design's look (its fonts, column widths, glyphs and one line per row), a
// repaint rate that a burst of rows or a running batch cannot drive up, the
// keyboard (Space ticks the current row, Ctrl+Tab leaves the grid) and the
// columns shown compact or all. What a click means is the window's.
class DeviceGridView : public QTableView {
    Q_OBJECT
public:
    // fullProgress gives a row's whole Update Progress text for its tooltip.
    DeviceGridView(DeviceTable &table, std::function<QString(const QString &mac)> fullProgress,
                   QWidget *parent = nullptr);
    ~DeviceGridView() override;

    // While a batch runs every row changes all the time: fewer repaints.
    void setBatchRunning(bool running);
    void showCompactColumns();
    void showAllColumns();
    // The width that shows the visible columns whole.
    int columnsWidth() const;

signals:
    void cellClicked(int column, int row);
    void cellDoubleClicked(int column, int row);
    void headerClicked(int column);
    // Space on the grid: the current row's Update tick.
    void toggleRequested(int row);
    // A right click, at a row (-1: below the rows), in global coordinates.
    void menuRequested(int row, const QPoint &globalPos);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    DeviceGridModel *m_model;
    RepaintThrottle *m_repaintThrottle;
    std::array<bool, kFieldCount> m_columnVisible{};
};

} // namespace naxo
