// Compiles an exchange script (.pfs) into a module (.pfe) against the names the
// program gives its scripts (the document windows' global functions
// Move_To_Arhiv, Run_Export_Event, ProgressBar, StatusBar, ...), so that
// configuration folders can ship modules built with the program.
#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "script/fsScript.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc == 2 && (QByteArray(argv[1]) == "--help" || QByteArray(argv[1]) == "-h")) {
        std::printf("usage: qimexch-compile SOURCE.pfs MODULE.pfe\n");
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: qimexch-compile SOURCE.pfs MODULE.pfe\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString module = QString::fromLocal8Bit(argv[2]);
    if (QFileInfo(source).canonicalFilePath() == QFileInfo(module).canonicalFilePath() && QFileInfo::exists(module)) {
        std::fprintf(stderr, "qimexch-compile: the module would overwrite the source\n");
        return 2;
    }
    QFile f(source);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "qimexch-compile: cannot read %s\n", argv[1]);
        return 1;
    }
    qimexch::TFunctionStubControls names; // the program's global script names
    fs::TfsScript script(fs::fsGlobalUnit());
    script.MainFileName = source;
    script.Lines = QString::fromUtf8(f.readAll()).split(u'\n');
    if (!script.Compile(module)) {
        std::fprintf(stderr, "%s(%s): %s\n", argv[1], script.ErrorPos.toLocal8Bit().constData(),
                     script.ErrorMsg.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
