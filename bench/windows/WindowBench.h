#pragma once
// Pieces the window benchmarks share: the dataset jobs the server got since
// its job log was cleared, and an empty dataset with another's data fields.
#include "cds/ClientDataSet.h"
#include "protocol/QueryKinds.h"
#include "server/StandInServer.h"

#include <memory>
#include <vector>

namespace bench {

// The dataset jobs (compressed row replies) the server got since the log was cleared.
inline std::vector<QString> DataSetJobs(qimserver::StandInServer& server) {
    const QString action = QStringLiteral("action=\"") + QString::fromLatin1(protocol::queryAction(4)) + u'"';
    std::vector<QString> jobs;
    for (const auto& e : server.jobLog())
        if (e.job.startsWith(QLatin1String("<EXCHQUERY")) && e.job.contains(action)) jobs.push_back(e.job);
    return jobs;
}

// An empty dataset with the data fields of another.
inline std::unique_ptr<cds::TClientDataSet> Shaped(const cds::TClientDataSet& like) {
    auto ds = std::make_unique<cds::TClientDataSet>();
    for (int i = 0; i < like.FieldCount(); ++i) {
        cds::TField* f = like.Fields()[i];
        if (f->FieldKind() == cds::fkData) ds->AddField(f->FieldName(), f->DataType(), f->Size());
    }
    ds->CreateDataSet();
    return ds;
}

} // namespace bench
