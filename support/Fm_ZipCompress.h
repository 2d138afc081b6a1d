#pragma once
// Always-on-top progress window that creates one ZIP archive from the files
// matching a mask under a base folder (names stored in the OEM code page,
// fastest deflate), with per-file and overall progress and a stop button.
// A stopped run leaves no archive behind.

#include <QDialog>
#include <QString>

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace zembo {

class TFmZipCompress : public QDialog {
    Q_OBJECT
public:
    explicit TFmZipCompress(QWidget* owner = nullptr);
    ~TFmZipCompress() override;

    void Set_FileName(const QString& fileName);
    QString Get_FileName() const { return FFileName; }
    void Set_BaseDir(const QString& folder);
    QString Get_BaseDir() const;

    // Creates the archive anew from every file matching mask under the base
    // folder. True when the run was not stopped; archiver errors are thrown.
    bool AddFiles(const QString& mask);

    // Progress events of the archiver (percent 0..100); cancel asks it to stop.
    virtual void ZipForgeFileProgress(const QString& fileName, double progress, bool& cancel);
    virtual void ZipForgeOverallProgress(double progress, bool& cancel);
    void ButtonCancelClick();

    QGroupBox* GroupBoxFile;
    QLabel* LabelFile;
    QLabel* LabelFileName;
    QLabel* LabelFileProc;
    QProgressBar* ProgressBarFile;
    QGroupBox* GroupBoxAll;
    QLabel* LabelAll;
    QLabel* LabelAllProc;
    QProgressBar* ProgressBarAll;
    QPushButton* ButtonCancel;

private:
    QString FFileName;
    QString FBaseDir;
};

} // namespace zembo
