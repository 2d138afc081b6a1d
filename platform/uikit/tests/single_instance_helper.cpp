// Second instance for the single-instance test: exit code 0 when it got the
// lock, 1 when another instance holds it (and was asked to come forward).
#include <QCoreApplication>

#include "uikit/SingleInstance.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    uikit::SingleInstance instance(QString::fromLocal8Bit(argv[1]));
    return instance.acquire() ? 0 : 1;
}
