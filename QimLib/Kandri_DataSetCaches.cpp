/*
 * Pairs cache file names with datasets and moves the rows of such a file into its dataset on
 * request. AddCach registers a pair; LoadDataSet finds it by the dataset, copies the rows chunk by
 * chunk, then drops both file and item. LoadGrid wraps that call with the filter and display work
 * of a grid. Clear deletes the files still listed, and the destructor relies on it. The shared
 * list comes from vClientDataSetCaches.
 */
#include "QimLib/Kandri_DataSetCaches.h"

#include "cds/ClientDataSet.h"
#include "rtl/Exception.h"
#include "rtl/FileWrite.h"
#include "uikit/DBGridEh.h"

#include <QCoreApplication>
#include <QFile>
#include <QProgressBar>
#include <QtEndian>

#include <limits>
#include <memory>

namespace qimlib {

TClientDataSetCaches::~TClientDataSetCaches() { Clear(); }

void TClientDataSetCaches::AddCach(cds::TClientDataSet* ds, const QString& fileName) { AddObject(fileName, ds); }

void TClientDataSetCaches::Clear() {
    // The files go while their names are still listed; emptying the list first would leave nothing
    // to find them by.
    for (int i = 0; i < Count(); ++i) rtl::RemoveFileName(Strings(i)); // errors ignored
    rtl::TStringList::Clear();
}

namespace {

[[noreturn]] void Damaged(const QString& fileName) {
    throw rtl::EInOutError(QStringLiteral("Сбой чтения файла кеша. \"%1\"").arg(fileName));
}

// Bar positions of a file that may be longer than an int counts.
int BarUnits(qint64 pos, qint64 size) {
    // The divisor is rounded up so that the result fits an int: a size of 5000000000 gives
    // 5000000000 / 2147483647 + 1 = 3, and the full bar is 1666666666.
    return size > std::numeric_limits<int>::max() ? int(pos / (size / std::numeric_limits<int>::max() + 1)) : int(pos);
}

} // namespace

void TClientDataSetCaches::LoadDataSet(cds::TClientDataSet* ds, QProgressBar* bar) {
    const int item = IndexOfObject(ds);
    if (!ds || item < 0) return;
    const QString fileName = Strings(item);
    ds->DisableControls();
    // Runs on both the normal and the failing path, so DisableControls is matched by one
    // EnableControls.
    auto done = [&] {
        if (bar) bar->setValue(0);
        ds->EnableControls();
    };
    try {
        if (!ds->Active()) ds->CreateDataSet();
        ds->EmptyDataSet();
        cds::TClientDataSet chunk;
        for (int i = 0; i < ds->FieldCount(); ++i) {
            const cds::TField* f = ds->Fields()[i];
            if (!f->Calculated()) chunk.FieldDefs().Add(f->FieldName(), f->DataType(), f->Size());
        }
        rtl::TReadFile file(fileName);
        if (!file.open(QIODevice::ReadOnly)) Damaged(fileName);
        const qint64 size = file.size();
        if (bar) {
            bar->setRange(0, BarUnits(size, size));
            bar->setValue(0);
        }
        for (;;) {
            qint64 length = 0;
            {
                char raw[8];
                // A file that ends without its closing length fails here, as fewer than 8 bytes
                // are left.
                if (file.read(raw, 8) != 8) Damaged(fileName);
                length = qFromLittleEndian<qint64>(raw);
            }
            if (length <= 0) break;
            // Checked before reading, so a corrupt length never sizes a buffer: in a 100-byte file
            // the first chunk may hold at most 92 bytes.
            if (length > size - file.pos()) Damaged(fileName);
            const QByteArray packet = file.read(length);
            if (packet.size() != length) Damaged(fileName);
            chunk.SetXMLData(QString::fromUtf8(packet));
            for (chunk.First(); !chunk.Eof(); chunk.Next()) {
                ds->Append();
                for (int i = 0; i < chunk.FieldCount(); ++i) {
                    const cds::TField* from = chunk.Fields()[i];
                    // Fields are matched by name, so a chunk field that the dataset lacks is
                    // skipped.
                    if (cds::TField* to = ds->FindField(from->FieldName())) to->SetValue(from->Value());
                }
                ds->Post();
            }
            if (bar) bar->setValue(BarUnits(file.pos(), size));
            QCoreApplication::processEvents();
        }
        file.close();
        // Reached only after the closing length was read; an earlier failure keeps file and item.
        rtl::RemoveFileName(fileName);
        // the item may have moved while messages were processed
        const int now = IndexOfObject(ds);
        if (now >= 0) Delete(now);
    } catch (...) {
        // A row caught between Append and Post is dropped here; rows already posted stay.
        if (ds->State() != cds::dsBrowse && ds->Active()) ds->Cancel();
        done();
        throw;
    }
    done();
}

void TClientDataSetCaches::LoadGrid(uikit::TDBGridEh* grid, QProgressBar* bar) {
    if (!grid) return;
    grid->SavePosition();
    cds::TClientDataSet* ds = grid->DataSet();
    if (ds) {
        ds->LogChanges = false;
        const QString filter = ds->Filter();
        if (!filter.isEmpty()) ds->SetFilter(QString());
        LoadDataSet(ds, bar);
        if (ds->Filter() != filter) ds->SetFilter(filter);
        grid->SumList().RecalcAll();
        grid->LayoutChanged();
        if (ds->Active() && !ds->IsEmpty())
            grid->BookmarkRefresh();
        else
            grid->BookmarkUnCheckAll();
    }
    grid->update();
    grid->RestorePosition();
    QCoreApplication::processEvents();
}

void ClientDataSetCachesFinalization() { vClientDataSetCaches().Clear(); }

TClientDataSetCaches& vClientDataSetCaches() {
    static TClientDataSetCaches caches;
    return caches;
}

} // namespace qimlib
