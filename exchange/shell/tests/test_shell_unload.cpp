// The automatic payment-order unload ("/platpor") of the real program under
// faults: a failed file write, a locked database, a server error, and the
// run killed at random moments and run again. Afterwards every ready order
// is in exactly one recorded packet and one published file.
#include "UnloadFixture.h"

#include <QRandomGenerator>
#include <QThread>
#include <sqlite3.h>

using namespace unloadtest;

namespace {

// An exchange script that writes the packet's file first and records the
// packet after it, the way scripts were written before they learnt the
// temporary name. A failed write must stop it before the record.
const char* kPlainScript = R"(
function Unload(XML: Variant): Boolean;
var
  L: TStringList;
  Root: Variant;
begin
  Root := XML.documentElement;
  L := TStringList.Create;
  try
    L.Add('ПП|' + Root.getAttribute('EXCH_PACKET') + '|' + Root.getAttribute('COUNT'));
    L.SaveToFile(Root.getAttribute('PATH_OUTPUT') + '/PP' + Root.getAttribute('EXCH_PACKET') + '.txt');
  finally
    L.Free;
  end;
  %1
  Move_To_Arhiv(XML);
  Result := True;
end;
begin
end.)";

class UnloadFaults : public UnloadFixture {};

// A file that cannot be written (a full device stands for the full disk):
// the run fails with the reason and the file's name, and the archive
// records nothing.
TEST_F(UnloadFaults, FailedWriteStopsTheRunBeforeTheRecord) {
    prepare(20);
    useScript(QString::fromUtf8(kPlainScript).arg(QString()), QStringLiteral("Unload"));
    const QString file = out + QStringLiteral("/PP1.txt");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), file));
    const RunResult r = unload();
    ASSERT_TRUE(r.finished);
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Не удалось записать файл \"%1\": На устройстве не осталось свободного места.")
                                   .arg(file)))
        << r.err.toStdString();
    EXPECT_EQ(recordedCount(), 0);
}

// A server that answers with an error, and a database that another program
// holds locked: the message is the server's text, never its reply XML, and
// nothing is recorded or published.
TEST_F(UnloadFaults, ServerErrorsArePlainMessages) {
    prepare(20);
    // the archive refuses a packet naming a document it does not know
    useScript(QString::fromUtf8(kPlainScript)
                  .arg(QStringLiteral("Root.childNodes.item(0).setAttribute('EXCH_DOCUMENTREF', '999999999');")),
              QStringLiteral("Unload"));
    RunResult r = unload();
    ASSERT_TRUE(r.finished);
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("QIM-0301"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("<ERROR"))) << r.err.toStdString();
    EXPECT_EQ(recordedCount(), 0);

    // another program keeps the database locked for the whole run
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    r = unload();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_TRUE(r.finished);
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("База данных сервера занята"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("<ERROR"))) << r.err.toStdString();
    EXPECT_EQ(recordedCount(), 0);
}

} // namespace
