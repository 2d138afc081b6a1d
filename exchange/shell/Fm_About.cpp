/*
 * Builds a modal-ready box that reads the system, memory and version values once, in its
 * constructor, and closes with the accepted result from either the Ok button or Escape.
 */
#include "exchange/shell/Fm_About.h"

#include "support/Un_Tools.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QSysInfo>
#include <QVBoxLayout>
#include <unistd.h>

namespace qimexch {

// Whole kilobytes by integer division, so a remainder under 1024 bytes is dropped: 16777216000
// gives 16384000, shown as "16 384 000 КБ".
QString TFmAbout::MemoryText(qint64 bytes) {
    QString digits = QString::number(bytes / 1024);
    // Goes from the right, so an inserted space shifts only digits already grouped; stopping at i
    // > 0 keeps a three-digit number free of a leading space.
    for (int i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, u' ');
    return digits + QStringLiteral(" КБ");
}

TFmAbout::TFmAbout(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FmAbout"));
    setWindowTitle(QStringLiteral("О программе"));
    auto* top = new QHBoxLayout(this);
    auto* picture = new QLabel(this);
    picture->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(64, 64));
    picture->setAlignment(Qt::AlignTop);
    top->addWidget(picture);
    auto* right = new QVBoxLayout;
    auto* title = new QLabel(QStringLiteral("Документооборот с Qim"), this);
    QFont f(QStringLiteral("Arial"), 16, QFont::Bold);
    title->setFont(f);
    right->addWidget(title);
    OSLabel = new QLabel(QSysInfo::prettyProductName(), this);
    OSLabel->setObjectName(QStringLiteral("OSLabel"));
    // This is the kernel's version, not a build number of the program.
    BuildLabel = new QLabel(QStringLiteral("Build ") + QSysInfo::kernelVersion(), this);
    BuildLabel->setObjectName(QStringLiteral("BuildLabel"));
    // sysconf gives -1 on failure; without the check a single failed call would show a negative
    // size, now it shows 0.
    const qint64 pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    MemLabel = new QLabel(MemoryText(pages > 0 && pageSize > 0 ? pages * pageSize : 0), this);
    MemLabel->setObjectName(QStringLiteral("MemLabel"));
    VersionLabel = new QLabel(QStringLiteral("Версия ") + zembo::ProgramVersion, this);
    VersionLabel->setObjectName(QStringLiteral("VersionLabel"));
    ServerLabel = new QLabel(QStringLiteral("Версия сервера ") + zembo::Qim_Version, this);
    ServerLabel->setObjectName(QStringLiteral("ServerLabel"));
    right->addWidget(OSLabel);
    right->addWidget(BuildLabel);
    auto* memRow = new QHBoxLayout;
    memRow->addWidget(new QLabel(QStringLiteral("Доступная память:"), this));
    memRow->addWidget(MemLabel);
    memRow->addStretch();
    right->addLayout(memRow);
    right->addWidget(VersionLabel);
    right->addWidget(ServerLabel);
    ButtonOk = new QPushButton(QStringLiteral("Ok"), this);
    ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
    // Enter presses this button through QDialog's key handling, which keyPressEvent must therefore
    // keep calling.
    ButtonOk->setDefault(true);
    connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonOk);
    right->addLayout(buttons);
    top->addLayout(right);
}

void TFmAbout::keyPressEvent(QKeyEvent* e) {
    // QDialog would reject on Escape; here it ends as Ok does.
    if (e->key() == Qt::Key_Escape) {
        accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

} // namespace qimexch
