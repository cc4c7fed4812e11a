#include "app/devicegridview.h"
#include "app/celldelegate.h"
#include "app/devicegridmodel.h"
#include "app/glyphs.h"
#include "app/repaintthrottle.h"

#include <QHeaderView>
#include <QKeyEvent>

namespace naxo {

namespace {
// At most this often does the grid repaint while rows stream in (25 per second).
constexpr int kGridRepaintIntervalMs = 40;
// During a batch every row's percentage changes all the time, and at 25
// paints a second the window's painting cost more CPU per MB uploaded than
// the uploads themselves (bench, batches of 20 and 100); ten a second keep
// the rows live at well under curl's CPU per MB.
constexpr int kBatchRepaintIntervalMs = 100;
}

DeviceGridView::DeviceGridView(DeviceTable &table, std::function<QString(const QString &mac)> fullProgress,
                               QWidget *parent)
    : QTableView(parent), m_model(new DeviceGridModel(table, this))
{
    // A MAC text must fit the designed 110 pixels.
    QFont gridFont = font();
    gridFont.setPixelSize(11);
    gridFont.setStretch(QFont::SemiCondensed);
    setFont(gridFont);
    m_model->setFullProgress(std::move(fullProgress));
    setModel(m_model);
    setItemDelegate(new CellDelegate(this));
    setItemDelegateForColumn(int(Field::Update), new GlyphDelegate(this));
    // One line per row: a long text is cut with "…" and shown whole on hover.
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    m_repaintThrottle = new RepaintThrottle(this, kGridRepaintIntervalMs);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setShowGrid(true);
    setTabKeyNavigation(true);
    verticalHeader()->setVisible(false);
    verticalHeader()->setDefaultSectionSize(24);
    WarmGlyphs(verticalHeader()->defaultSectionSize() - 4); // not while the first rows arrive
    // Every row has the same height: a thousand rows need no measuring.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The designed widths hold whatever the style's own minimum (wider
    // under some styles, which would push the last column out of view).
    horizontalHeader()->setMinimumSectionSize(16);
    for (const FieldSpec &f : DeviceFields())
        setColumnWidth(int(f.field), f.width);
    m_columnVisible.fill(true); // every column is designed visible
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &DeviceGridView::headerClicked);
    connect(this, &QTableView::clicked, this, [this](const QModelIndex &i) { emit cellClicked(i.column(), i.row()); });
    connect(this, &QTableView::doubleClicked, this,
            [this](const QModelIndex &i) { emit cellDoubleClicked(i.column(), i.row()); });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { emit menuRequested(indexAt(at).row(), viewport()->mapToGlobal(at)); });
}

// The model goes after the view that shows it, and before the table it
// listens to (the window's session outlives the grid).
DeviceGridView::~DeviceGridView()
{
    setModel(nullptr);
    delete m_model;
}

void DeviceGridView::setBatchRunning(bool running)
{
    m_repaintThrottle->setInterval(running ? kBatchRepaintIntervalMs : kGridRepaintIntervalMs);
}

void DeviceGridView::showCompactColumns()
{
    for (int c = 0; c < kFieldCount; ++c) {
        if (!FieldSpecOf(Field(c)).compact)
            m_columnVisible[size_t(c)] = false;
    }
    for (int c = 0; c < kFieldCount; ++c)
        setColumnHidden(c, !m_columnVisible[size_t(c)]);
}

void DeviceGridView::showAllColumns()
{
    for (int c = 0; c < kFieldCount; ++c)
        setColumnHidden(c, false);
}

int DeviceGridView::columnsWidth() const
{
    int w = 25;
    for (const FieldSpec &f : DeviceFields())
        w += isColumnHidden(int(f.field)) ? -1 : f.width;
    return w;
}

void DeviceGridView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        if (currentIndex().isValid())
            emit toggleRequested(currentIndex().row());
        return; // not the view's own selection toggle
    }
    // Tab moves between the grid's cells, so Ctrl+Tab (with Shift:
    // backwards) is the keyboard's way out of it.
    const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
    if (tab && (event->modifiers() & Qt::ControlModifier)) {
        const bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
        // The window's focus chain, not the view's own next cell.
        QWidget::focusNextPrevChild(!back); // NOLINT(bugprone-parent-virtual-call)
        return;
    }
    QTableView::keyPressEvent(event);
}

} // namespace naxo
