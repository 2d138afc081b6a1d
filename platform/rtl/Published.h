// What a run published, for its summary when it is stopped: a file is
// published when it is written under its final name, or when its temporary
// name ("….tmp") is renamed to the final one. A recorded packet whose file is
// still under its temporary name waits for the next run, which publishes it.
#pragma once

#include <QString>

namespace rtl {

// Files published in this process so far, and one more (the file writer's
// and RenameFile's).
int PublishedFileCount();
void NotePublished();
// A packet was recorded (text names it): it waits until a file is published
// after its record.
void NoteRecordedAwaitingPublish(const QString& text);
// The packet recorded last, when no file was published after its record;
// empty when none waits.
QString RecordAwaitingPublish();

} // namespace rtl
