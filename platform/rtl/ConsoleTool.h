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
