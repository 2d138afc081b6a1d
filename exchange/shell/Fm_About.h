#pragma once
// The about box: program and server versions, the operating system and the
// installed memory.

#include <QDialog>

class QLabel;
class QPushButton;

namespace qimexch {

class TFmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFmAbout(QWidget* owner = nullptr);

    // "1 234 567 КБ" of a byte count (thousands separated, no decimals).
    static QString MemoryText(qint64 bytes);

    QLabel* OSLabel;
    QLabel* BuildLabel;
    QLabel* MemLabel;
    QLabel* VersionLabel;
    QLabel* ServerLabel;
    QPushButton* ButtonOk;

protected:
    void keyPressEvent(QKeyEvent* e) override;
};

} // namespace qimexch
