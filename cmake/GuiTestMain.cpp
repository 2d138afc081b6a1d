// main() of the tests whose widgets need an application object (qim_test GUI).
// The application lives on main's stack: it is gone, with everything it owns,
// before the program's static objects are destroyed.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
