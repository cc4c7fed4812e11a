/*
 * Runs one naxo-cli command. The constructor folds the options into the session environment.
 * start() either runs the firmware command alone, or picks the adapter, builds the session,
 * reporter, search phase and command, and starts the session. Every ending goes through finish(),
 * which cleans up once and emits finished(); that includes the command, a session signal,
 * interrupt() and fail().
 */
#include "cli/clirunner.h"
#include "cli/firmwarecommand.h"
#include "cli/listcommand.h"
#include "cli/updatecommand.h"

namespace naxo {

CliRunner::CliRunner(CliOptions options, SessionEnvironment environment, QList<Adapter> adapters, CliIo io,
                     QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_env(std::move(environment)),
      m_adapters(std::move(adapters)), m_io(std::move(io))
{
    // Only a positive deadline replaces the environment's reset deadline, in milliseconds: 90
    // becomes 90000, and 0 keeps the default.
    if (m_options.deadlineSeconds > 0)
        m_env.resetDeadlineMs = m_options.deadlineSeconds * 1000;
    m_env.trustedKeyFiles << m_options.trustedKeys;
    m_env.allowUnsigned = m_options.allowUnsigned;
}

CliRunner::~CliRunner() = default;

bool CliRunner::chooseAdapter(QString &localHost)
{
    const QString &wanted = m_options.adapter;
    // An empty option, or "all" in any case, is accepted with localHost left empty.
    if (wanted.isEmpty() || wanted.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
        return true;
    QStringList known;
    // Each adapter is matched by description or by address, and a later match overwrites an
    // earlier one. Every adapter also goes into the list that the error sentence shows.
    for (const Adapter &a : std::as_const(m_adapters)) {
        if (a.description == wanted || a.address == wanted)
            localHost = a.address;
        known << QStringLiteral("%1 (%2)").arg(a.description, a.address);
    }
    if (!localHost.isEmpty())
        return true;
    fail(known.isEmpty()
             ? QStringLiteral("No network adapter named '%1': this PC has no Ethernet adapter with an IPv4 address.").arg(wanted)
             : QStringLiteral("No network adapter named '%1'; the adapters are: %2.").arg(wanted, known.join(QStringLiteral(", "))),
         ExitCode::Usage);
    return false;
}

void CliRunner::start()
{
    if (m_options.command == CliCommand::Firmware) {
        // The archive alone: no search, no update check.
        const ExitCode code = RunFirmwareCommand(m_options, m_env, m_io);
        // Queued so that finished() is emitted from the event loop after start() has returned, as
        // it is for the other commands.
        QMetaObject::invokeMethod(this, [this, code] { finish(code); }, Qt::QueuedConnection);
        return;
    }
    QString localHost;
    if (!chooseAdapter(localHost))
        return;
    // The session comes first, because the reporter's counts and the search phase both hold it,
    // through s or a reference, for as long as m_session lives.
    m_session = std::make_unique<UpdateSession>(m_env);
    UpdateSession *s = m_session.get();
    s->setLocalHost(localHost);
    m_reporter = MakeReporter(m_options.format, m_io.outIsTerminal, m_io.out, [s] { return s->ledger().counts(); });
    m_search = std::make_unique<SearchPhase>(*s, m_options.waitSeconds, m_io.err);
    // The context refers to the runner's members and its lambdas capture this. confirm is passed
    // only when stdin is a terminal, and is null otherwise.
    const CommandContext context{m_options,
                                 *s,
                                 *m_search,
                                 *m_reporter,
                                 m_io.err,
                                 [this](ExitCode code) { finish(code); },
                                 [this] { return m_done; },
                                 m_io.inIsTerminal ? m_io.confirm : nullptr};
    switch (m_options.command) {
    case CliCommand::List: m_command = std::make_unique<ListCommand>(context); break;
    case CliCommand::Check: m_command = std::make_unique<CheckCommand>(context); break;
    case CliCommand::Update: m_command = std::make_unique<UpdateCommand>(context); break;
    case CliCommand::Firmware: break; // run above
    }
    connect(s, &UpdateSession::updateCheckFinished, this,
            [this](const CheckStatusMeaning &meaning, const QString &) { onCheckFinished(meaning); });
    connect(s, &UpdateSession::activationFailed, this, [this] {
        fail(QStringLiteral("Port %1 is in use by another program (is NAXO Updater running?), so the search cannot start.")
                 .arg(m_env.profile.discoveryLocalPort),
             ExitCode::Failed);
    });
    connect(s, &UpdateSession::searchRequestFailed, this,
            [this](const QString &reason) { m_io.err(QStringLiteral("Search request not sent: %1.").arg(reason)); });
    s->start(m_command->searches());
}

void CliRunner::onCheckFinished(const CheckStatusMeaning &meaning)
{
    CheckResult check;
    check.meaning = meaning.info.isEmpty() ? QStringLiteral("no result") : meaning.info;
    check.firmwareUsable = meaning.firmwareUsable && !m_session->firmware().file().isEmpty();
    m_command->checkFinished(check);
}

void CliRunner::interrupt()
{
    if (m_done)
        return;
    m_io.err(m_command ? m_command->interruptedText() : QStringLiteral("Interrupted."));
    finish(ExitCode::Interrupted);
}

void CliRunner::fail(const QString &sentence, ExitCode code)
{
    m_io.err(sentence);
    finish(code);
}

void CliRunner::finish(ExitCode code)
{
    // Only the first exit code counts; later calls from the command, a signal or fail() are
    // ignored.
    if (m_done)
        return;
    m_done = true;
    // The search is stopped first, which drops its callback. The session's workers are shut down
    // before finished() is emitted.
    if (m_search)
        m_search->stop();
    if (m_reporter)
        m_reporter->end();
    if (m_session)
        m_session->shutdown(); // cancels and joins every worker, bounded
    emit finished(ExitValue(code));
}

} // namespace naxo
