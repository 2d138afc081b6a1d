#pragma once
// The preloaded transport of ReplySwap.cpp from the side of a test: the
// garbled answers a table of rows tries, the environment of a run that
// answers one kind of job with one of them, and the kinds a run sent.
#include <QByteArray>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace replyswap {

// The bodies a garbled answer is made of; root: the root the job's answer carries.
struct Body {
    const char* name;
    QByteArray (*make)(const QByteArray& root);
    bool rootOnly = false; // the right root without what the job reads
};

inline const Body kBodies[] = {
    {"empty", [](const QByteArray&) { return QByteArray(); }},
    {"truncated", [](const QByteArray& root) { return "<" + root + " COUNT=\"3\"><ROW ID=\"1"; }},
    {"binary",
     [](const QByteArray&) {
         QByteArray b("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8);
         for (int i = 0; i < 256; ++i) b.append(char(i * 37));
         return b;
     }},
    {"html page",
     [](const QByteArray&) {
         return QByteArray("<!DOCTYPE html>\r\n<html><head><title>502 Bad Gateway</title></head><body>"
                           "<h1>502 Bad Gateway</h1><p>nginx</p></body></html>\r\n");
     }},
    {"<html/>", [](const QByteArray&) { return QByteArray("<html/>"); }},
    {"xml error",
     [](const QByteArray&) {
         return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>ServiceUnavailable</Code>"
                           "<Message>Try again later</Message></Error>");
     }},
    // a gateway's plain-text page that happens to begin as an error reply
    {"plain-text error", [](const QByteArray&) { return QByteArray("error code: 502"); }},
    // a document after the error prefix that is no error document: a page, the job's own answer
    {"page after the error prefix",
     [](const QByteArray&) {
         return QByteArray("error\r\n<html><head><title>502 Bad Gateway</title></head><body>"
                           "<h1>502 Bad Gateway</h1></body></html>");
     }},
    {"answer after the error prefix", [](const QByteArray& root) { return "error\r\n<" + root + "/>"; }},
    // after the prefix, what carries a code or a MESSAGE and is not the
    // server's error document (root ERROR in no namespace, a numeric code,
    // a MESSAGE child): pages of any namespace, the job's own answer with a
    // code, an error inside a wrap for another budget (never wrapped)
    {"namespaced page with a MESSAGE after the error prefix",
     [](const QByteArray&) {
         return QByteArray("error\r\n<h:html xmlns:h=\"http://www.w3.org/1999/xhtml\"><h:body>"
                           "<MESSAGE>Bad gateway</MESSAGE></h:body></h:html>");
     }},
    {"body with a MESSAGE after the error prefix",
     [](const QByteArray&) { return QByteArray("error\r\n<body><p>502</p><MESSAGE/></body>"); }},
    {"div with a MESSAGE after the error prefix",
     [](const QByteArray&) { return QByteArray("error\r\n<div><h1>502</h1><MESSAGE>Bad gateway</MESSAGE></div>"); }},
    {"element with a code after the error prefix",
     [](const QByteArray&) { return QByteArray("error\r\n<error code=\"502\">Bad Gateway</error>"); }},
    {"paragraph with a code after the error prefix",
     [](const QByteArray&) { return QByteArray("error\r\n<p code=\"504\">Gateway Timeout</p>"); }},
    {"answer with a code after the error prefix",
     [](const QByteArray& root) { return "error\r\n<" + root + " code=\"0\" COUNT=\"0\"/>"; }},
    {"wrapped error after the error prefix",
     [](const QByteArray&) {
         return QByteArray("error\r\n<MULTIBUDGET BUDGET_ID=\"10\"><ERROR code=\"2\"><MESSAGE><![CDATA[QIM-0002 "
                           "отказ]]></MESSAGE></ERROR></MULTIBUDGET>");
     }},
    {"root only",
     [](const QByteArray& root) {
         // a query's answer with something else than rows; any other answer
         // with none of the attributes its job reads
         return root == "EXCHQUERY" ? QByteArray("<EXCHQUERY><ERROR CODE=\"1\"/></EXCHQUERY>") : "<" + root + "/>";
     },
     true},
};

// Answers with the right root that name what the job did not do, made of
// the server's own answer (the job reached the server): edit is a regular
// expression over it, each match replaced by with.
struct Edit {
    const char* name;
    const char* edit;
    const char* with;
};

inline const Edit kEdits[] = {
    {"another packet", R"(EXCH_PACKET="[^"]*")", R"(EXCH_PACKET="77")"},
    {"larger count", R"(COUNT="[^"]*")", R"(COUNT="999")"},
    {"smaller count", R"(COUNT="[^"]*")", R"(COUNT="1")"},
    {"negative count", R"(COUNT="[^"]*")", R"(COUNT="-1")"},
    {"another budget", R"(BUDGET_ID="[^"]*")", R"(BUDGET_ID="999")"},
    {"numbered as held", R"(PORTION="[^"]*")", R"(PORTION="1")"},
    {"no rows", "^.*$", "<EXCHQUERY/>"},
    {"a bare row", "^.*$", "<EXCHQUERY><ROW/></EXCHQUERY>"},
    // the answer to the question about another packet: its number and its count
    {"another packet's count", R"(Q_PACKET="[^"]*" N="[^"]*")", R"(Q_PACKET="77" N="0")"},
};

// The environment of a run with the transport preloaded, answering the jobs
// of kind with the bytes of bodyFile; the kinds of the jobs sent go to jobs.
// reach: the job reaches the server first; edit: its answer is edited, each
// match of edit replaced by the body.
inline void Preload(QProcessEnvironment& env, const QString& kind, const QString& bodyFile, const QString& jobs,
                    bool reach = false, const QString& edit = {}) {
    if (reach) env.insert(QStringLiteral("QIM_REPLY_SWAP_REACH"), QStringLiteral("1"));
    if (!edit.isEmpty()) env.insert(QStringLiteral("QIM_REPLY_SWAP_EDIT"), edit);
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QIM_REPLY_SWAP_LIB));
    // a sanitizer build wants its runtime first; the transport only passes calls on
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    env.insert(QStringLiteral("QIM_REPLY_SWAP_KIND"), kind);
    env.insert(QStringLiteral("QIM_REPLY_SWAP_BODY"), bodyFile);
    if (!jobs.isEmpty()) env.insert(QStringLiteral("QIM_REPLY_SWAP_JOBS"), jobs);
}

// The kinds of job a run sent, each once, in the order first sent.
inline QStringList KindsSent(const QString& jobs) {
    QFile f(jobs);
    QStringList kinds;
    if (!f.open(QIODevice::ReadOnly)) return kinds;
    for (const QString& k : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts))
        if (!kinds.contains(k)) kinds << k;
    return kinds;
}

// The program's question whether the user may work as a developer: a
// failure of it is read as "no", and the run goes on.
inline bool ReadAsNotGranted(const QString& kind) {
    return kind.contains(QLatin1String("from userroles ur join roleright rr on"));
}

// The root the answer to a job of that kind carries.
inline QByteArray RootOf(const QString& kind) { return kind.section(u' ', 0, 0).toLatin1(); }

} // namespace replyswap
