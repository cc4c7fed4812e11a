#include "app/netadapter.h"
#include "app/glyphs.h"

#include <QApplication>
#include <QStyledItemDelegate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace naxo {

namespace {

// Where the address column starts in a list line, from the list's left edge.
constexpr int kAddressColumn = 247;

// Shows a list line's name under "Name" and the part after its tab under
// "Address:", whatever tab stops the platform would use.
class AdapterLineDelegate : public QStyledItemDelegate {
public:
    AdapterLineDelegate(int addressColumn, QObject *parent)
        : QStyledItemDelegate(parent), m_addressColumn(addressColumn) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QString line = opt.text;
        opt.text.clear();
        const QWidget *widget = opt.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        const qsizetype tab = line.indexOf(u'\t');
        const QRect text = opt.rect.adjusted(4, 0, -4, 0);
        const QRect name(text.left(), text.top(), m_addressColumn - text.left() - 4, text.height());
        const QRect address(m_addressColumn, text.top(), text.right() - m_addressColumn, text.height());
        painter->save();
        painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                          opt.fontMetrics.elidedText(line.left(tab).trimmed(), Qt::ElideRight, name.width()));
        painter->drawText(address, Qt::AlignLeft | Qt::AlignVCenter, line.mid(tab + 1));
        painter->restore();
    }

private:
    int m_addressColumn;
};

} // namespace

QString TFormNetAdapter::listLine(const Adapter &adapter)
{
    return adapter.description.leftJustified(40, u' ', true) + u'\t' + adapter.address;
}

TFormNetAdapter::TFormNetAdapter(const QList<Adapter> &adapters, QWidget *owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Select Network Adapter"));
    // Tool window without title-bar buttons; only the rounded content shows.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    auto label = [this](const QString &text, int fontSize = 0) {
        auto *l = new QLabel(text, this);
        l->setStyleSheet(QStringLiteral("color: white;"));
        if (fontSize) {
            QFont f = l->font();
            f.setPixelSize(fontSize);
            l->setFont(f);
        }
        return l;
    };
    QLabel *title = label(QStringLiteral("Select Network Adapter"), 15);
    auto *image = new QLabel(this);
    image->setPixmap(Logo(48));
    image->setFixedSize(48, 48);
    QLabel *available = label(QStringLiteral("Available Network Adapters:"));
    QLabel *nameHeading = label(QStringLiteral("Name"));
    QLabel *addressHeading = label(QStringLiteral("Address:"));
    // The address column of the list lines up with its heading.
    nameHeading->setMinimumWidth(kAddressColumn);

    ListBox = new QListWidget(this);
    ListBox->setItemDelegate(new AdapterLineDelegate(kAddressColumn, ListBox));
    connect(ListBox, &QListWidget::itemDoubleClicked, this, [this] { UseSelectedAdapter(); });

    Button1 = new QPushButton(QStringLiteral("Use only Selected"), this);
    connect(Button1, &QPushButton::clicked, this, [this] { UseSelectedAdapter(); });
    ButtonAll = new QPushButton(QStringLiteral("Use All"), this);
    connect(ButtonAll, &QPushButton::clicked, this, [this] { done(ResultYes); });
    ButtonCloseApp = new QPushButton(QStringLiteral("Close App"), this);
    connect(ButtonCloseApp, &QPushButton::clicked, this, [this] { done(ResultCancel); });

    // The design's arrangement, sized by the texts: title and logo, the
    // headings, the list, and the three buttons spread along the bottom.
    auto *top = new QGridLayout;
    top->setSpacing(2);
    top->addWidget(title, 0, 0, Qt::AlignHCenter);
    top->addWidget(available, 1, 0);
    auto *headings = new QHBoxLayout;
    headings->setSpacing(0);
    headings->addWidget(nameHeading);
    headings->addWidget(addressHeading);
    headings->addStretch();
    top->addLayout(headings, 2, 0);
    top->addWidget(image, 0, 1, 3, 1, Qt::AlignRight | Qt::AlignTop);
    top->setColumnStretch(0, 1);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 0, 8, 0);
    buttons->addWidget(Button1);
    buttons->addStretch();
    buttons->addWidget(ButtonAll);
    buttons->addStretch();
    buttons->addWidget(ButtonCloseApp);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 9);
    layout->addLayout(top);
    layout->addWidget(ListBox, 1);
    layout->addLayout(buttons);
    // The design's size at the least; more when the texts need it.
    setMinimumSize(433, 226);
    resize(minimumSizeHint().expandedTo(QSize(433, 226)));

    // Entry k (from 1) holds the k-th listed adapter; entry 0 stays empty.
    for (const Adapter &a : adapters) {
        if (ListBox->count() >= kMaxAdapters)
            break; // room for 19; further adapters are not offered
        ListBox->addItem(listLine(a));
        const int k = ListBox->count();
        FAdapterAddress[size_t(k)] = a.address;
        FAdapterName[size_t(k)] = a.description;
    }
    if (ListBox->count() > 0)
        ListBox->setCurrentRow(0);
}

void TFormNetAdapter::UseSelectedAdapter()
{
    // Entry 0 is the empty choice; without a selection (row -1) it is taken.
    const int row = ListBox->currentRow();
    const size_t entry = row < 0 ? 0 : size_t(row) + 1;
    FSelectedAddress = FAdapterAddress[entry];
    FSelectedName = FAdapterName[entry];
    done(ResultOK);
}

void TFormNetAdapter::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, height(), 0, 0); // black at the bottom, grey at the top
    gradient.setColorAt(0, Qt::black);
    gradient.setColorAt(1, QColor(0x5C, 0x5C, 0x5C));
    QPainterPath path;
    path.addRoundedRect(rect(), 10, 10);
    p.fillPath(path, gradient);
}

} // namespace naxo
