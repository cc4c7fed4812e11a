#include "session/devicediscovery.h"
#include "core/catalogue.h"
#include "core/logcategories.h"
#include "session/firmwarechoice.h"
#include "session/verdictbook.h"

namespace naxo {

namespace {
constexpr qint64 kReplySliceNs = 2'000'000;
// Replies read but not yet handled: a few rounds of the largest rig.
constexpr qsizetype kMaxPendingReplies = 4096;
}

DeviceDiscovery::DeviceDiscovery(const NetworkProfile &profile, WorkerRegistry &workers, DeviceTable &table,
                                 const FirmwareChoice &firmware, const VerdictBook &pins, QObject *parent)
    : QObject(parent), m_table(table), m_firmware(firmware), m_pins(pins), m_socket(profile),
      m_replySlicer(kReplySliceNs, [this] { return handleNextReply(); }),
      m_queries(profile, workers, [this](const TNaxoInfo &info, bool succeeded) { statusResult(info, succeeded); })
{
    connect(&m_socket, &DiscoverySocket::datagramIn, this, &DeviceDiscovery::datagramIn);
    // The request repeats while the socket is active; the timer runs from
    // the start, as the window's design has it.
    m_repeatTimer.setInterval(kDiscoveryIntervalMs);
    connect(&m_repeatTimer, &QTimer::timeout, this, [this] {
        if (m_socket.isActive())
            sendRequest();
    });
    m_repeatTimer.start();
}

bool DeviceDiscovery::startSearch()
{
    if (!m_socket.activate()) {
        emit activationFailed();
        return false;
    }
    return sendRequest();
}

void DeviceDiscovery::stopSearch()
{
    m_socket.deactivate();
    m_replies.clear(); // replies to a search that is over
}

void DeviceDiscovery::forgetDevices()
{
    stopSearch();
    m_table.clear();
    m_identity.forgetRows();
    m_queries.clearQueue();
}

void DeviceDiscovery::stop()
{
    m_repeatTimer.stop();
    stopSearch();
    m_queries.stop();
}

void DeviceDiscovery::datagramIn(const QByteArray &datagram, const QString &senderAddress)
{
    // Judged as it arrives, before it is queued: only a reply (the length,
    // the mark) is kept, and only what the parse keeps of its first 59
    // bytes. A flood finds the queue full and is dropped at the door.
    if (m_replies.size() >= kMaxPendingReplies)
        return;
    auto reply = ParseDiscoveryReply(datagram);
    if (!reply)
        return;
    m_replies.append({std::move(*reply), senderAddress});
    m_replySlicer.schedule();
}

bool DeviceDiscovery::handleNextReply()
{
    if (m_replies.isEmpty())
        return false;
    const auto [reply, sender] = m_replies.takeFirst();
    if (!acceptSender(reply.mac, sender))
        return true;
    const auto change = m_table.discoveryCheck(reply.mac, sender, reply.length, reply.position);
    // While a device is watched, each of its replies asks for its status
    // (the scheduler keeps it to one query in flight).
    const bool watched = m_identity.watched(reply.mac);
    if (change == DeviceTable::DiscoveryChange::Unchanged && !watched)
        return true;
    if (change == DeviceTable::DiscoveryChange::New && m_table.full())
        return true; // no room for another row: no query for it
    TNaxoInfo info;
    info.LocalHost = localHost();
    info.Name = reply.name;
    info.IpAddress = sender;
    info.MAC = reply.mac;
    m_queries.request(info, change != DeviceTable::DiscoveryChange::New); // listed devices first
    return true;
}

bool DeviceDiscovery::acceptSender(const QString &mac, const QString &sender)
{
    const DeviceRow *row = m_table.rowByMac(mac);
    const int atSender = m_table.findByIp(sender);
    const DeviceRow *other = atSender >= 0 && m_table.rowAt(atSender).MAC != mac ? &m_table.rowAt(atSender) : nullptr;
    const QString pinned = m_pins.pinnedAddress(mac);
    switch (m_identity.judge(row, other, mac, sender, pinned)) {
    case IdentityRules::Judgement::Take:
        return true;
    case IdentityRules::Judgement::PinnedElsewhere:
        // From "Start Update" until its verdict a device is reached at one
        // address only: whoever else answers with its MAC changes nothing.
        qCInfo(lcDiscovery).noquote() << mac << "answered from" << sender << "while updated at" << pinned;
        emit otherAddressHeard(mac, sender);
        return false;
    case IdentityRules::Judgement::InConflict:
        return false;
    case IdentityRules::Judgement::NewConflict:
        emit conflict(mac, ConflictKind::TwoAddresses, sender);
        return false;
    case IdentityRules::Judgement::AddressTaken:
        // Never a second row, and so never a second job, for one address.
        // A row under update stays as it is: its pin decides who it is.
        if (m_pins.pinnedAddress(other->MAC).isEmpty() && !InConflict(*other))
            emit conflict(other->MAC, ConflictKind::TwoMacs, mac);
        else
            qCInfo(lcDiscovery).noquote() << sender << "answered for" << mac << "too: ignored";
        return false;
    }
    return false;
}

bool DeviceDiscovery::sendRequest()
{
    // A watched device that let two whole rounds pass without a reply has
    // been away: for a device that is resetting, that is its reset.
    for (const QString &mac : m_identity.newRound())
        emit deviceMissed(mac);
    if (m_socket.send(DiscoveryRequest()))
        return true;
    emit requestFailed(m_socket.errorString());
    return false;
}

void DeviceDiscovery::statusResult(const TNaxoInfo &info, bool succeeded)
{
    // A query asked before the device was pinned, or before its conflict
    // was seen, may come back from another address: it is not the device's.
    const DeviceRow *row = m_table.rowByMac(info.MAC);
    const QString pinned = m_pins.pinnedAddress(info.MAC);
    if (!pinned.isEmpty() && info.IpAddress != pinned)
        return;
    // Two replies for one new MAC from two addresses are both asked: the
    // second answer finds the first one's row, and is judged as a reply
    // from another address would be (a conflict while the first is fresh).
    if (row && row->IpAddress != info.IpAddress && !acceptSender(info.MAC, info.IpAddress))
        return;
    if (!row) {
        const int atAddress = m_table.findByIp(info.IpAddress);
        if (atAddress >= 0 && m_table.rowAt(atAddress).MAC != info.MAC)
            return; // the address has a row of another MAC by now
    }
    if (!succeeded) {
        emit deviceMissed(info.MAC);
        return;
    }
    // The device at this address says it is another one: its answer is
    // never merged into the row of the MAC that was announced.
    if (!info.statusMac.isEmpty() && !SameMac(info.statusMac, info.MAC)) {
        emit statusNamesOtherMac(info);
        return;
    }
    m_table.merge(info, CatalogueBuildToCompare(m_firmware.catalogueEntry())); // the Build Info cell shows what the device says
    if (m_table.rowByMac(info.MAC))
        m_identity.heard(info.MAC); // its address answered just now
    emit deviceAnswered(info);
}

} // namespace naxo
