// The in-process server module Paxel: its class factories and the creation
// of objects by CoClass.
#pragma once

#include "EDBase.h"

#include <functional>

namespace paxel {

// The module's class table; every class registers itself at load.
olecom::ServerModule& Module();

// Registers a class: ProgID "Paxel." + coClass, class id derived from the
// ProgID; the creator runs the object's construction step.
void RegisterEDClass(const QString& coClass, std::function<TEDBase*()> make);

template <class T> struct EDClassRegistrar {
    explicit EDClassRegistrar(const QString& coClass) {
        RegisterEDClass(coClass, [] { return static_cast<TEDBase*>(new T); });
    }
};

// Registers class T under its CoClass name at module load.
#define PAXEL_REGISTER_CLASS(T, CoClass)                                                                               \
    static const ::paxel::EDClassRegistrar<T> paxelRegistrar_##T(QStringLiteral(CoClass))

} // namespace paxel
