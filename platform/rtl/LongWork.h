// Library work that grows with its input (a replace over megabytes of text) asks now and then
// whether it is to stop: the script engine sets the check, which throws to end the run at the end
// of the session.
#pragma once

namespace rtl {

void SetLongWorkCheck(void (*Check)());
void CheckLongWork();

} // namespace rtl
