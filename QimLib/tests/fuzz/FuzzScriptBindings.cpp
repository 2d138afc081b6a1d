// libFuzzer: the functions the client libraries bind for scripts, called from a script with
// arguments the input chooses (numbers, texts, Null, arrays, live, freed and foreign objects,
// wrong counts). Every call must end in a result or a script error, never a crash or a hang.
// Functions that change files or folders named by their arguments, start programs or open
// windows are left out.
#include "QimLib/Un_FsQimRtti.h"
#include "script/fsScript.h"

#include <QApplication>
#include <QDir>
#include <QSet>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace fs;

namespace {
// A cursor over the fuzzer's bytes, which it does not own. Reading past the end yields 0 instead
// of failing, so an input of any length still produces a complete script.
struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    int32_t int32() {
        return int32_t(uint32_t(byte()) | uint32_t(byte()) << 8 | uint32_t(byte()) << 16 | uint32_t(byte()) << 24);
    }
};

// Doubles inner quotes so that the text cannot end its own literal: it's becomes 'it''s'.
QString quoted(const QString& s) {
    return QLatin1Char('\'') + QString(s).replace(u'\'', QStringLiteral("''")) + QLatin1Char('\'');
}

// Turns input bytes into the source text of one script expression. The first byte modulo 11 picks
// the kind; Live, Freed and Data are variables that the script around the call declares.
QString argument(Input& in, int depth = 0) {
    switch (in.byte() % 11) {
    case 0:
        return QString::number(in.int32() % 100000);
    case 1:
        return QString::number(in.int32());
    // Dividing by 977 gives fractions. Nonzero results lie between about 0.001 and 2.2 million,
    // where the 'g' format with 12 digits does not switch to an exponent.
    case 2:
        return QString::number(double(in.int32()) / 977.0, 'g', 12);
    case 3: {
        QString s;
        // Characters run from 32 to 126, so no line break gets into the script line. A byte of 7
        // gives 39, the quote that quoted() doubles.
        for (int k = in.byte() % 12; k > 0; --k) s += QChar(u' ' + in.byte() % 95);
        return quoted(s);
    }
    case 4:
        return QStringLiteral("Null");
    case 5:
        return in.byte() % 2 ? QStringLiteral("True") : QStringLiteral("False");
    case 6:
        return QStringLiteral("nil");
    case 7:
        return QStringLiteral("Live");
    case 8:
        return QStringLiteral("Freed");
    case 9:
        return QStringLiteral("Data");
    default: {
        // Arrays open at depth 0 and 1 only; at depth 2 the item becomes 0. This bounds the
        // recursion, whatever the input holds.
        if (depth > 1) return QStringLiteral("0");
        QStringList items;
        for (int k = in.byte() % 4; k > 0; --k) items << argument(in, depth + 1);
        return QStringLiteral("VarArrayOf([") + items.join(QStringLiteral(", ")) + QStringLiteral("])");
    }
    }
}

struct Setup {
    QStringList functions;
    QTemporaryDir dir;
    Setup() {
        // Must be set before QApplication is created, since Qt picks its platform plugin then;
        // offscreen needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps references to argc and argv, so they are static and outlive the
        // constructor.
        static int argc = 1;
        static char name[] = "fuzz_script_bindings";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        // Files that a called function creates under a relative name land in the temporary folder.
        QDir::setCurrent(dir.path());
        QSet<QString> before;
        // Names present before the load are remembered, so that only functions added by the client
        // libraries become targets.
        fsGlobalUnit()->EnumerateItems([&](const TfsItemInfo& i) { before.insert(i.Name.toUpper()); }, false);
        qimlib::LoadClientScriptLibraries();
        // Entries must be in upper case, because names are converted to upper case before the
        // lookup.
        static const QSet<QString> excluded{QStringLiteral("SHELLEXECUTE"),
                                            QStringLiteral("CHOOSEFOLDER"),
                                            QStringLiteral("QIMLOGIN"),
                                            QStringLiteral("SHOWEXCEPTION"),
                                            QStringLiteral("DELETEFILE"),
                                            QStringLiteral("REMOVEDIR"),
                                            QStringLiteral("MOVEFILE"),
                                            QStringLiteral("COPYFILE"),
                                            QStringLiteral("FORCEDIRECTORIES"),
                                            QStringLiteral("SETCURRENTDIR"),
                                            QStringLiteral("WRITELOGFILE"),
                                            QStringLiteral("WRITELOGFILEEX"),
                                            QStringLiteral("LOGQUERYSETFILENAME"),
                                            QStringLiteral("LOADXMLFKFILEEXRTTI"),
                                            QStringLiteral("HALT")};
        fsGlobalUnit()->EnumerateItems(
            [&](const TfsItemInfo& i) {
                if (i.kind == TfsItemInfo::Function && !before.contains(i.Name.toUpper()) &&
                    !excluded.contains(i.Name.toUpper()))
                    functions << i.Name;
            },
            false);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and kept for the whole process, so the bindings are loaded and
    // listed once.
    static Setup* setup = new Setup;
    if (setup->functions.isEmpty()) return 0;
    Input in{data, size};
    // Two bytes give 0 to 65535, enough to reach past 256 functions. With 100 functions, the bytes
    // 1 and 1 give 257 and pick index 57.
    const int pick = (int(in.byte()) * 256 + in.byte()) % int(setup->functions.size());
    const QString fn = setup->functions[pick];
    QStringList args;
    // Takes 0 to 6 arguments without looking at the function's signature. An empty input calls the
    // first function with none, written without parentheses.
    for (int k = in.byte() % 7; k > 0; --k) args << argument(in);
    const QString call =
        args.isEmpty() ? fn : fn + QLatin1Char('(') + args.join(QStringLiteral(", ")) + QLatin1Char(')');
    TfsScript s(fsGlobalUnit());
    // Freed still refers to a destroyed list when the call runs. The finally part releases Live
    // and Data even if the call raises an error.
    s.Lines = QStringList{QStringLiteral("var Live, Freed, Data: Variant; begin"),
                          QStringLiteral("Live := TStringList.Create; Freed := TStringList.Create; Freed.Free;"),
                          QStringLiteral("Data := TClientDataSet.Create(nil);"),
                          QStringLiteral("try ") + call + QStringLiteral("; finally Live.Free; Data.Free; end;"),
                          QStringLiteral("end.")};
    if (!s.Compile()) return 0; // a wrong count or kind the compiler rejects is a clean error
    try {
        s.Execute();
    } catch (const std::exception&) {
        // a script error: the expected end of a bad call
    }
    return 0;
}
