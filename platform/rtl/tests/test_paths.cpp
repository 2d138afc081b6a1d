/*
 * Takes paths apart, joins and expands them as plain text, then tries the file helpers on a real
 * temporary folder. Slash and backslash both count as separators throughout. Splitting leaves the
 * separators as they came, while combining and expanding turn them into slashes.
 */
#include "rtl/Paths.h"

#include <QDir>
#include <QTemporaryDir>
#include "qstring_print.h"

#include <gtest/gtest.h>

using namespace rtl;

TEST(Paths, PlatformHelpersOnBothSeparators) {
    // Only a dot in the last part starts an extension, so "dir.v2/name" has none and ".hidden" is
    // all extension. The folder loses its trailing separator except at a root, where "/" and "C:\"
    // stay whole.
    struct Case {
        const char* in;
        const char* path;
        const char* dir;
        const char* name;
        const char* ext;
        const char* newExt; // ChangeFileExt(in, ".xml")
    } cases[] = {
        {"C:\\Data\\file.txt", "C:\\Data\\", "C:\\Data", "file.txt", ".txt", "C:\\Data\\file.xml"},
        {"/data/in/file.tar.gz", "/data/in/", "/data/in", "file.tar.gz", ".gz", "/data/in/file.tar.xml"},
        {"dir\\sub/name", "dir\\sub/", "dir\\sub", "name", "", "dir\\sub/name.xml"},
        {"dir.v2/name", "dir.v2/", "dir.v2", "name", "", "dir.v2/name.xml"},
        {"C:file.cfg", "C:", "C:", "file.cfg", ".cfg", "C:file.xml"},
        {"/file", "/", "/", "file", "", "/file.xml"},
        {"C:\\file", "C:\\", "C:\\", "file", "", "C:\\file.xml"},
        {".hidden", "", "", ".hidden", ".hidden", ".xml"},
        {"name.", "", "", "name.", ".", "name.xml"},
        {"", "", "", "", "", ".xml"},
    };
    for (const Case& c : cases) {
        const QString in = QString::fromUtf8(c.in);
        EXPECT_EQ(ExtractFilePath(in), c.path) << c.in;
        EXPECT_EQ(ExtractFileDir(in), c.dir) << c.in;
        EXPECT_EQ(ExtractFileName(in), c.name) << c.in;
        EXPECT_EQ(ExtractFileExt(in), c.ext) << c.in;
        EXPECT_EQ(ChangeFileExt(in, ".xml"), c.newExt) << c.in;
    }
    EXPECT_EQ(IncludeTrailingPathDelimiter("a\\b\\"), "a\\b\\");
    EXPECT_EQ(IncludeTrailingPathDelimiter("a/b"), "a/b/");
    EXPECT_EQ(ExcludeTrailingPathDelimiter("a/b\\"), "a/b");
    EXPECT_EQ(ExtractFileDrive("C:\\x"), "C:");
    // For a network path the server and the share together stand for the drive.
    EXPECT_EQ(ExtractFileDrive("\\\\srv\\share\\x"), "\\\\srv\\share");
    EXPECT_EQ(ExtractFileDrive("/x"), "");
}

TEST(Paths, DrivePartMeansAbsolute) {
    EXPECT_TRUE(HasDrivePart("/etc"));
    EXPECT_TRUE(HasDrivePart("\\share"));
    EXPECT_TRUE(HasDrivePart("C:\\x"));
    EXPECT_FALSE(HasDrivePart("cfg\\x.cfg"));
    EXPECT_FALSE(HasDrivePart(""));
    EXPECT_EQ(CombinePath("/base", "cfg\\x.cfg"), "/base/cfg/x.cfg");
    // An absolute second path wins and the base is dropped.
    EXPECT_EQ(CombinePath("/base/", "/abs/x"), "/abs/x");
}

TEST(Paths, ExpandFileName) {
    // From /a/b, ".." goes up to /a, "c" goes down, and "." adds nothing, which gives /a/c/d.txt.
    EXPECT_EQ(ExpandFileNameFrom("/a/b", "..\\c\\.\\d.txt"), "/a/c/d.txt");
    EXPECT_EQ(ExpandFileNameFrom("/a/b", "/x/../y/"), "/y/");
    // Going up past the root stays at the root.
    EXPECT_EQ(ExpandFileNameFrom("/a", "../../.."), "/");
    EXPECT_EQ(ExpandFileName("x.txt"), QDir::currentPath() + "/x.txt");
}

TEST(Paths, FileSystemHelpers) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Backslashes on purpose: the folders must come out nested, not as one folder with backslashes
    // in its name.
    const QString deep = tmp.path() + "\\a\\b";
    EXPECT_TRUE(ForceDirectories(deep));
    EXPECT_TRUE(DirectoryExists(tmp.path() + "/a/b"));
    EXPECT_FALSE(FileExists(tmp.path() + "/a/b"));
    QFile f(tmp.path() + "/a/b/x.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(FileExists(tmp.path() + "\\a\\b\\x.txt"));
    EXPECT_TRUE(RenameFile(tmp.path() + "/a/b/x.txt", tmp.path() + "/a/y.txt"));
    EXPECT_TRUE(DeleteFile(tmp.path() + "/a/y.txt"));
    // The file is already gone, so the second call reports false and does not raise.
    EXPECT_FALSE(DeleteFile(tmp.path() + "/a/y.txt"));
}
