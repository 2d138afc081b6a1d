// After the engine shuts down, bindings that unregister late find no global unit and touch
// nothing.
#include "script/fsScript.h"

#include <gtest/gtest.h>

using namespace fs;

TEST(Shutdown, LateUnregistrationTouchesNothing) {
    int owner = 0;
    TfsScript* g = fsGlobalUnit();
    ASSERT_NE(g, nullptr);
    g->AddedBy = &owner;
    g->AddMethod(QStringLiteral("procedure Nop"),
                 [](const Variant&, TfsClassVariable*, const QString&, TfsParams&) { return Variant(); });
    g->AddedBy = nullptr;
    EngineShutdown();
    EXPECT_EQ(fsGlobalUnit(), nullptr);
    if (TfsScript* u = fsGlobalUnit()) u->RemoveItems(&owner); // what a TFunctions destructor does
    SUCCEED();
}
