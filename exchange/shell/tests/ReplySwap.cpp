// A transport for tests of the real programs, preloaded into them: "swap:<db>"
// is the local server of <db> ("local:<db>"), except that the jobs of one
// kind are answered with chosen bytes instead of reaching the server, as a
// gateway, a proxy or a broken connection in between would answer; or the
// job reaches the server and only its answer is replaced on the way back
// (the server did the job, its answer was lost).
//   QIM_REPLY_SWAP_KIND   the kind of job to answer (JobKind below); empty: none
//   QIM_REPLY_SWAP_BODY   file whose bytes are the answer
//   QIM_REPLY_SWAP_REACH  "1": the job reaches the server first
//   QIM_REPLY_SWAP_EDIT   with REACH: a regular expression; the answer is the
//                         server's with each match replaced by the body
//   QIM_REPLY_SWAP_JOBS   file the kind of every job sent is appended to, one a
//                         line, with "*" in front of those answered here
//   QIM_REPLY_SWAP_HOLD   "before <n> <kind>" or "after <n> <kind>": the n-th
//                         job of the kind (from 1) is held for ever, before it
//                         is sent or after the server did it, so that a test
//                         kills the program there; QIM_REPLY_SWAP_HELD names
//                         the file made when the job is held
#include "kandri/Kandri.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

#include <mutex>
#include <thread>

namespace {

// A job's kind: its root, its action (and "trial" for a document job's
// trial) and, for a query, a digest of its SQL with the first words of it:
// "EXCHQUERY runquery 1a2b3c4d Select ...".
QString JobKind(const QString& job) {
    static const QRegularExpression root(QStringLiteral("^\\s*<([A-Za-z_]+)"));
    static const QRegularExpression action(QStringLiteral("^\\s*<[^>]*?\\saction=\"([^\"]*)\""));
    static const QRegularExpression cdata(QStringLiteral("<!\\[CDATA\\[(.*?)\\]\\]>"),
                                          QRegularExpression::DotMatchesEverythingOption);
    QString text = job;
    // a job for another budget is known by the job inside
    static const QRegularExpression wrap(QStringLiteral("^\\s*<MULTIBUDGET[^>]*>(?:<ignore_exception[^>]*/>)*"));
    text.remove(wrap);
    QString kind = root.match(text).captured(1);
    const QString a = action.match(text).captured(1);
    if (!a.isEmpty()) kind += u' ' + a;
    // a trial of a document job (it keeps nothing) is a kind of its own
    static const QRegularExpression trial(QStringLiteral("^\\s*<[^>]*?\\sTRIAL=\"1\""));
    if (trial.match(text).hasMatch()) kind += QStringLiteral(" trial");
    if (kind.startsWith(QLatin1String("EXCHQUERY"))) {
        const QString sql = cdata.match(text).captured(1).simplified();
        kind += u' ' + QString::fromLatin1(QCryptographicHash::hash(sql.toUtf8(), QCryptographicHash::Md5).toHex().left(8)) +
                u' ' + sql.left(60);
    }
    return kind;
}

class SwapTransport : public kandri::ITransport {
public:
    explicit SwapTransport(std::shared_ptr<kandri::ITransport> inner) : m_inner(std::move(inner)) {
        m_kind = qEnvironmentVariable("QIM_REPLY_SWAP_KIND");
        QFile body(qEnvironmentVariable("QIM_REPLY_SWAP_BODY"));
        if (!m_kind.isEmpty() && body.open(QIODevice::ReadOnly)) m_body = body.readAll();
        m_jobs = qEnvironmentVariable("QIM_REPLY_SWAP_JOBS");
        m_reach = qEnvironmentVariable("QIM_REPLY_SWAP_REACH") == QLatin1String("1");
        if (const QString edit = qEnvironmentVariable("QIM_REPLY_SWAP_EDIT"); !edit.isEmpty())
            m_edit = QRegularExpression(edit, QRegularExpression::DotMatchesEverythingOption);
        const QString hold = qEnvironmentVariable("QIM_REPLY_SWAP_HOLD");
        m_holdAfter = hold.section(u' ', 0, 0) == QLatin1String("after");
        m_holdAt = hold.section(u' ', 1, 1).toInt();
        m_holdKind = hold.section(u' ', 2);
        m_held = qEnvironmentVariable("QIM_REPLY_SWAP_HELD");
    }
    long long login(const QString& user, const QString& digest, long long budgetId, const QString& workDate) override {
        return m_inner->login(user, digest, budgetId, workDate);
    }
    void logout(long long sessionId) override { m_inner->logout(sessionId); }
    QString processTransactJob(long long sessionId, const QString& job) override {
        if (const int held = holds(job); held != 0) {
            if (held > 0) m_inner->processTransactJob(sessionId, job);
            holdForEver();
        }
        if (!swapped(job)) return m_inner->processTransactJob(sessionId, job);
        if (!m_reach) return QString::fromUtf8(m_body);
        return QString::fromUtf8(answer(m_inner->processTransactJob(sessionId, job).toUtf8()));
    }
    QByteArray processTransactJobUtf8(long long sessionId, const QByteArray& job) override {
        if (const int held = holds(QString::fromUtf8(job)); held != 0) {
            if (held > 0) m_inner->processTransactJobUtf8(sessionId, job);
            holdForEver();
        }
        if (!swapped(QString::fromUtf8(job))) return m_inner->processTransactJobUtf8(sessionId, job);
        if (!m_reach) return m_body;
        return answer(m_inner->processTransactJobUtf8(sessionId, job));
    }

private:
    // What comes back of the server's answer: the body, or the answer
    // edited; an error reply (the server refused) comes back as it is.
    QByteArray answer(const QByteArray& served) const {
        if (served.startsWith("error")) return served;
        if (m_edit.pattern().isEmpty()) return m_body;
        return QString::fromUtf8(served).replace(m_edit, QString::fromUtf8(m_body)).toUtf8();
    }

    // Whether the job is the one held: -1 before it is sent, 1 after the
    // server did it, 0 when it is not.
    int holds(const QString& job) {
        if (m_holdAt <= 0 || JobKind(job) != m_holdKind || ++m_holdSeen != m_holdAt) return 0;
        return m_holdAfter ? 1 : -1;
    }

    [[noreturn]] void holdForEver() const {
        QFile ticket(m_held);
        (void)ticket.open(QIODevice::WriteOnly);
        ticket.close();
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
    }

    bool swapped(const QString& job) {
        const QString kind = JobKind(job);
        const bool swap = !m_kind.isEmpty() && kind == m_kind;
        if (!m_jobs.isEmpty()) {
            static std::mutex lock;
            std::lock_guard g(lock);
            QFile f(m_jobs);
            if (f.open(QIODevice::Append)) f.write(((swap ? QStringLiteral("*") : QString()) + kind + u'\n').toUtf8());
        }
        return swap;
    }

    std::shared_ptr<kandri::ITransport> m_inner;
    QString m_kind;
    QByteArray m_body;
    QString m_jobs;
    bool m_reach = false;
    QRegularExpression m_edit;
    QString m_holdKind, m_held;
    int m_holdAt = 0, m_holdSeen = 0;
    bool m_holdAfter = false;
};

[[maybe_unused]] const bool registered = [] {
    kandri::RegisterTransport(QStringLiteral("swap"), [](const QString& location) {
        const QString rest = location.mid(location.indexOf(u':') + 1);
        return std::make_shared<SwapTransport>(kandri::OpenTransport(QStringLiteral("local:") + rest));
    });
    return true;
}();

} // namespace
