// Second instance for the single-instance test: exit code 0 when it got the
// lock, 1 when another instance holds it (and was asked to come forward).
// With "hold" after the name it keeps the lock it got: prints "held" and
// waits until it is killed.
#include <QCoreApplication>
#include <QThread>

#include <cstdio>

#include "uikit/SingleInstance.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    uikit::SingleInstance instance(QString::fromLocal8Bit(argv[1]));
    const bool got = instance.acquire();
    if (got && argc > 2 && QByteArray(argv[2]) == "hold") {
        std::printf("held\n");
        std::fflush(stdout);
        for (;;) QThread::sleep(1);
    }
    return got ? 0 : 1;
}
