// The IDE's Replace All over a page of 100 KB, 1 MB and 10 MB, plain text and
// a regular expression, forwards and backwards, run outside ctest, offscreen
// (a Release build gives the real figures). Each is set against the plain way
// of doing the same work in the same run: the page's text replaced with
// QString::replace / QRegularExpression and put into a bare QScintilla editor
// in one replacement. Sides alternate; medians of the runs. Targets: the
// growth per 10x of the page at most 13x, and one undo takes all back.
#include "bench/BenchTiming.h"
#include "scripthost/Fm_CompilerIde.h"
#include "scripthost/Fm_Editor.h"

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// A page of about `bytes` bytes of UTF-8, every line with two matches.
QString Page(qsizetype bytes) {
    const QString line = QStringLiteral("  Result := Мир(a, b) + мир; // и снова МИР\n");
    const qsizetype lineBytes = line.toUtf8().size();
    QString s;
    s.reserve(bytes / lineBytes * line.size() + line.size());
    for (qsizetype b = 0; b < bytes; b += lineBytes) s += line;
    return s;
}

struct Case {
    const char* name;
    bool regex;
    bool backwards;
};

} // namespace

constexpr const char* kUsage = "usage: bench_ide_replace [--rounds=N]\n"
                               "The IDE's Replace All at 100 KB, 1 MB and 10 MB against a bare editor's one replacement.\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {"--rounds=N"});
    const int rounds = bench::IntFlag(argc, argv, "--rounds", 5);
    QTemporaryDir tmp;
    // the IDE keeps its file set in the registry store: a private one here
    qputenv("QIM_REGISTRY_FILE", QFile::encodeName(tmp.filePath(QStringLiteral("registry.xml"))));
    QApplication app(argc, argv);
    bench::PinToOneCpu();
    brisca::TFmCompiler ide;
    ide.show();
    ide.aFileNewExecute(true);
    ide.ReplaceConfirm = [](const QString&, const QString&, int, int) { return brisca::TFmCompiler::raReplaceAll; };
    ide.FSearchCaseSensitive = false;
    QsciScintilla bare;
    bare.setUtf8(true);
    const Case cases[] = {{"plain, forwards", false, false},
                          {"plain, backwards", false, true},
                          {"regular, forwards", true, false},
                          {"regular, backwards", true, true}};
    int failures = 0;
    for (const Case& c : cases) {
        ide.FSearchRegularExpression = c.regex;
        ide.FSearchText = c.regex ? QStringLiteral("м[и]р") : QStringLiteral("мир");
        ide.FReplaceText = QStringLiteral("world");
        const QRegularExpression re(ide.FSearchText, QRegularExpression::CaseInsensitiveOption |
                                                          QRegularExpression::UseUnicodePropertiesOption);
        double previous = 0, previousPlain = 0;
        for (const qsizetype bytes : {qsizetype(100) << 10, qsizetype(1) << 20, qsizetype(10) << 20}) {
            const QString text = Page(bytes);
            QsciScintilla* e = ide.GetFmEditor()->Editor;
            QString expected;
            const auto [page, plain] = bench::Alternate(
                rounds,
                [&] {
                    if (!ide.DoSearchReplaceText(true, c.backwards)) std::fprintf(stderr, "nothing replaced\n");
                },
                [&] {
                    QString t = bare.text();
                    if (c.regex)
                        t.replace(re, ide.FReplaceText);
                    else
                        t.replace(ide.FSearchText, ide.FReplaceText, Qt::CaseInsensitive);
                    const QByteArray b = t.toUtf8();
                    bare.SendScintilla(QsciScintilla::SCI_SETTARGETRANGE, 0L,
                                       long(bare.SendScintilla(QsciScintilla::SCI_GETLENGTH)));
                    bare.SendScintilla(QsciScintilla::SCI_REPLACETARGET, static_cast<unsigned long>(b.size()),
                                       b.constData());
                    expected = t;
                },
                [&] {
                    e->setText(text);
                    e->SendScintilla(QsciScintilla::SCI_EMPTYUNDOBUFFER);
                },
                [&] { bare.setText(text); });
            const bool same = e->text() == expected;
            e->undo();
            const bool undone = e->text() == text;
            if (!same || !undone) ++failures;
            std::printf("%-19s %6lld KB: IDE %8.4f s, plain %8.4f s (%5.2fx)%s%s%s\n", c.name,
                        static_cast<long long>(bytes >> 10), page, plain, page / plain,
                        previous > 0 ? QStringLiteral(", growth %1x (at most 13x; the plain way's %2x)")
                                           .arg(page / previous, 0, 'f', 2)
                                           .arg(plain / previousPlain, 0, 'f', 2)
                                           .toLatin1()
                                           .constData()
                                     : "",
                        same ? "" : "  TEXT DIFFERS", undone ? "" : "  UNDO DID NOT TAKE IT BACK");
            std::fflush(stdout);
            previous = page;
            previousPlain = plain;
        }
    }
    ide.GetFmEditor()->SetModified(false);
    return failures == 0 ? 0 : 1;
}
