#pragma once

#include "core/devicetable.h"
#include "core/discovery.h"
#include "core/naxoinfo.h"
#include "net/discoverysocket.h"
#include "session/identityrules.h"
#include "session/statusqueries.h"
#include "session/timeslicer.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <utility>

namespace naxo {

class FirmwareChoice;
class VerdictBook;
class WorkerRegistry;

// Finds the devices and keeps each one's identity. It owns the discovery
// socket and the local address it binds to, the repeat timer and its rounds,
// the replies read and not yet handled (a slice at a time), the rule of
// which address may speak for a MAC (the address a batch pinned, two
// addresses for one MAC, a device that moved), the round each device was
// last heard in, and the status queries the replies ask for. What it learns
// it writes into the table's rows (discovery's fields and the merged status)
// and says on: a device answered its status query, a watched device missed
// (a failed query, or two whole rounds of silence), its MAC answered from
// an address it may not speak from.
class DeviceDiscovery : public QObject {
    Q_OBJECT
public:
    DeviceDiscovery(const NetworkProfile &profile, WorkerRegistry &workers, DeviceTable &table,
                    const FirmwareChoice &firmware, const VerdictBook &pins, QObject *parent = nullptr);

    // The local address that discovery, status queries and jobs bind to;
    // empty: any. Takes effect at the next activation.
    void setLocalHost(const QString &address) { m_socket.setLocalHost(address); }
    const QString &localHost() const { return m_socket.localHost(); }

    // Binds the socket and sends the first request; false when the socket
    // could not be bound (activationFailed) or the request did not leave.
    bool startSearch();
    void stopSearch();
    // Stops the search and empties the table (Refresh searches again).
    void forgetDevices();
    // No request, query or merge any more (the program is closing).
    void stop();
    bool searching() const { return m_socket.isActive(); }
    // The repeat timer of the discovery request (benchmarks pause it).
    QTimer &repeatTimer() { return m_repeatTimer; }

    // One discovery datagram as the socket delivers it (tests inject them).
    void datagramIn(const QByteArray &datagram, const QString &senderAddress);
    // Every reply read so far is handled and every status query it asked
    // for has been merged: the table holds what the network said.
    bool settled() const { return m_replies.isEmpty() && m_queries.idle(); }
    // Discovery replies not yet answered by a merged status: read but not
    // handled, and status queries waiting or running.
    int unansweredReplies() const { return int(m_replies.size()) + m_queries.waiting() + m_queries.running(); }

    // From now on, each reply of this device asks for its status, and each
    // round it lets two whole rounds pass without a reply it is missed.
    void watch(const QString &mac) { m_identity.watch(mac); }
    void unwatch(const QString &mac) { m_identity.unwatch(mac); }

signals:
    void activationFailed();
    void requestFailed(const QString &reason);
    // A status answer that speaks for its device, merged into its row.
    void deviceAnswered(const naxo::TNaxoInfo &info);
    // A status answer whose document names another MAC: never merged.
    void statusNamesOtherMac(const naxo::TNaxoInfo &info);
    void deviceMissed(const QString &mac);
    // A device under update answered discovery from another address.
    void otherAddressHeard(const QString &mac, const QString &address);
    // The row of this MAC cannot be trusted to be one device.
    void conflict(const QString &mac, naxo::ConflictKind kind, const QString &with);

private:
    bool handleNextReply();
    bool acceptSender(const QString &mac, const QString &sender);
    bool sendRequest();
    void statusResult(const TNaxoInfo &info, bool succeeded);

    DeviceTable &m_table;
    const FirmwareChoice &m_firmware;
    const VerdictBook &m_pins;
    DiscoverySocket m_socket;
    QTimer m_repeatTimer; // repeats the discovery request every 2000 ms
    QList<std::pair<DiscoveryReply, QString>> m_replies; // read from the socket, not yet handled
    TimeSlicer m_replySlicer;
    StatusQueryScheduler m_queries;
    IdentityRules m_identity; // rounds, who was heard when, who is watched
};

} // namespace naxo
