// Compressed query replies into a client dataset: the runqueryzip job of a
// query and the unpacking of its reply (column names, Base64 of a gzip
// stream of "length:bytes" values) into the dataset's fields.
#pragma once

#include "QimLib/Kandri.h"
#include "cds/ClientDataSet.h"

#include <QString>

namespace qimlib {

// TRunQuery.Run4: sends the query's items and the SQL as a runqueryzip job
// (the job cache switch set to cache for this one call) and loads the reply
// into ds. The item list is left as it is (the callers empty it).
void RunQueryZip(TRunQuery& query, cds::TClientDataSet& ds, const QString& sql, bool emptyFirst, bool cache);

// The loading step alone. ds is created from its field definitions when it
// is not active (a dataset without any field gets one text field per column
// of the reply), emptied first when emptyFirst. A malformed reply raises
// rtl::Exception with a clear text and leaves ds as it was (after the
// emptying); no record stays pending. The payload streams (Base64, gunzip
// and rows in one pass through a buffer of a few hundred kilobytes), so a
// reply of any size needs neither a whole copy in memory nor temporary files.
void LoadZipReply(const QString& reply, cds::TClientDataSet& ds, bool emptyFirst = false,
                  TRunQuery* progress = nullptr);

} // namespace qimlib
