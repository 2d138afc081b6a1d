// Small shared rules of the command-line tools (qimserver-demo, qimdemo,
// fsrun, ...): every tool answers --help and -h with its usage on standard
// output and exit code 0, refuses unknown options with exit code 2, prints
// messages with LF line ends, and fails (exit code 1) when its output could
// not be written.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdio>

namespace rtl::console {

inline bool IsHelpOption(const QString& a) { return a == QLatin1String("--help") || a == QLatin1String("-h"); }

// A message for a terminal: CR LF and a bare CR become LF (a bare CR would
// make a terminal overwrite the line before it).
inline QString Lines(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// A message of a run for a terminal, whatever text it carries (a name from
// outside, a script's own message): its first line starts a line, every
// further line is indented by two spaces, so that no text inside a message
// starts a line that could be taken for one of the program's own (a line of
// its log, a summary). Every kind of line break (CR LF, CR, LF, and the
// breaks a terminal or an editor may take for one) ends a line; any other
// control character but the tab is shown as an escape ("\x1b"), not obeyed.
inline QString MessageLines(const QString& text) {
    QString r;
    r.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\r' || c == u'\n' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029) {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            r += u'\n';
            const bool more = i + 1 < text.size();
            const char16_t n = more ? text[i + 1].unicode() : 0;
            // an empty line stays empty
            if (more && n != u'\r' && n != u'\n') r += QLatin1String("  ");
        } else if ((c < 0x20 && c != u'\t') || c == 0x7F) {
            r += QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
        } else {
            r += text[i];
        }
    }
    return r;
}

inline void Print(std::FILE* to, const QString& text) {
    const QByteArray b = Lines(text).toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), to);
    std::fputc('\n', to);
}

// Flushes standard output: 0 when everything written arrived, otherwise a
// message on standard error and 1.
inline int Finish(const QString& tool) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    Print(stderr, tool + QStringLiteral(": не удалось записать стандартный вывод"));
    return 1;
}

// The usage text on standard output; exit code 0 (1 when it could not be written).
inline int Help(const QString& tool, const QString& usage) {
    Print(stdout, usage);
    return Finish(tool);
}

// An error of the tool on standard error: "tool: message".
inline int Fail(const QString& tool, const QString& message, int code) {
    Print(stderr, tool + QStringLiteral(": ") + message);
    return code;
}

// Takes the arguments that are no options into `plain`. Returns -1 when the
// tool goes on, otherwise the exit code to end with: the usage after --help,
// 2 for an unknown option or fewer than `least` or more than `most` plain
// arguments.
inline int PlainArguments(const QStringList& args, const QString& tool, const QString& usage, qsizetype least,
                          qsizetype most, QStringList& plain) {
    for (const QString& a : args) {
        if (IsHelpOption(a)) return Help(tool, usage);
        if (a.startsWith(QLatin1Char('-')) && a.size() > 1)
            return Fail(tool, QStringLiteral("неизвестный ключ: %1\n%2").arg(a, usage), 2);
        plain << a;
    }
    if (plain.size() < least)
        return Fail(tool, QStringLiteral("не хватает аргументов\n") + usage, 2);
    if (plain.size() > most)
        return Fail(tool, QStringLiteral("лишний аргумент: %1\n%2").arg(plain[most], usage), 2);
    return -1;
}

} // namespace rtl::console
