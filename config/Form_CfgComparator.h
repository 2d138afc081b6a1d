#pragma once
// The comparison window: the two file fields with their choosers, the
// comparator frame, "Сравнить" and "Закрыть".
#include <QDialog>

#include "Frame_CfgComparator.h"

class QLineEdit;
class QPushButton;

namespace dorvex {

class TCfgComparatorForm : public QDialog {
    Q_OBJECT
public:
    explicit TCfgComparatorForm(QWidget* parent = nullptr);

    TCfgComparatorFrame* Frame;
    QLineEdit *edFileNameA, *edFileNameB;
    QPushButton *bbChoiceFileA, *bbChoiceFileB, *bbCompare, *bbCancel;

    void Compare(const QString& fileNameA, const QString& fileNameB);
    void Compare(const TConfig* a, const TConfig* b, const QString& captionA, const QString& captionB);
    void Compare(const TConfig* a, const QString& captionA, const QString& fileNameB);
    // The configuration against the file named in field B (field A shows the caption).
    void Compare2(const TConfig* a, const QString& captionA);
    void Compare3(const TConfig* a, const QString& captionA, const TConfig* b, const QString& captionB);
    void Reset() { Frame->Reset(); }
    std::function<void(TConfig*)> GetOnSaveFile() const { return Frame->OnSaveFile; }
    void SetOnSaveFile(const std::function<void(TConfig*)>& v) { Frame->OnSaveFile = v; }

    // Runs "Сравнить": both fields as file names.
    void CompareFiles();
    void SelectFile(bool sideA);

private:
    void setChooser(bool sideA, bool on);
    void colourFields();
};

} // namespace dorvex
