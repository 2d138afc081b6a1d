#pragma once

namespace rtl {

// An object that is not a QObject and that other code may hold (a dataset's field, a grid's
// column) tells it here from its destructor: whatever still refers to it (a script's reference)
// dies at that moment. One hook, set by the holder of such references (nullptr: none).
using PartDeletedHook = void (*)(void* part);
void SetPartDeletedHook(PartDeletedHook hook) noexcept;
void PartDeleted(void* part) noexcept;

} // namespace rtl
