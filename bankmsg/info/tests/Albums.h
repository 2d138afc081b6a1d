// The bank's XSD albums for the tests that check messages against them.
#pragma once

#include "EDFixture.h"

#include <QFile>
#include <QString>

#include <ctime>
#include <string>

namespace paxel::test {

inline const char* const kAlbum2017Folder = "2017.4.2";
inline const char* const kAlbum2021Folder = "2021.1.0";

// The bank's albums, beside the project (never copied into it): QIM_BANK_ALBUMS
// names the folder when it is elsewhere.
inline QString albumsFolder() {
    const QString named = qEnvironmentVariable("QIM_BANK_ALBUMS");
    return named.isEmpty() ? QStringLiteral(QIM_BANK_ALBUMS_DEFAULT) : named;
}

// The albums are not kept in the repository: where nobody named a folder and
// this is no CI run (CI is not "true"), missing albums skip the tests that
// need them, with one line saying how to get them; a named folder
// (QIM_BANK_ALBUMS, which CI sets) or a CI run without them fails.
inline bool albumsThere(const QString& folder) {
    return QFile::exists(folder + "/" + kAlbum2017Folder + "/ed") &&
           QFile::exists(folder + "/" + kAlbum2021Folder + "/ed");
}
inline bool skipWithoutAlbums(const QString& folder) {
    return !albumsThere(folder) && qEnvironmentVariable("QIM_BANK_ALBUMS").isEmpty() &&
           qEnvironmentVariable("CI") != "true";
}
inline std::string albumsMissingText(const QString& folder) {
    return std::string("the bank's XSD albums ") + kAlbum2017Folder + " and " + kAlbum2021Folder + " are not in " +
           folder.toStdString() +
           ": copy the shared bank-albums folder (as CI has it) and run with QIM_BANK_ALBUMS=<that folder>, or keep "
           "it beside the project in ../shared/bank-albums";
}

// Tests that run three hours east of UTC (POSIX TZ sign), a zone without
// summer time.
class ZoneEastFixture : public EDFixture {
protected:
    void SetUp() override {
        EDFixture::SetUp();
        FOldTZ = qgetenv("TZ");
        FHadTZ = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", "UTC-3");
        tzset();
    }
    void TearDown() override {
        if (FHadTZ)
            qputenv("TZ", FOldTZ);
        else
            qunsetenv("TZ");
        tzset();
        EDFixture::TearDown();
    }
    QByteArray FOldTZ;
    bool FHadTZ = false;
};

} // namespace paxel::test
