/*
 * Shows a dialog that compares two configurations, the reference A and the compared B, and leaves
 * the comparison itself to the embedded Frame. A side may be a file or a TConfig already in
 * memory, and its field then holds the file name or just a caption. The Compare methods called
 * from code fill the fields, colour them and then pass both sides to Frame, while a user picks
 * files through SelectFile and starts CompareFiles with the button. The method bodies that do this
 * run inside rtl::RunMethod, which is given the unit, class and method name.
 */
#include "Form_CfgComparator.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "rtl/Exception.h"
#include "uikit/Dialogs.h"

namespace dorvex {

namespace {
const char* const kUnit = "Form_CfgComparator";
const char* const kClass = "TCfgComparatorForm";
} // namespace

TCfgComparatorForm::TCfgComparatorForm(QWidget* parent) : QDialog(parent) {
    rtl::RunMethod(kUnit, kClass, "FormCreate", [&] {
        setWindowTitle(QStringLiteral("Сравнение конфигурационных файлов"));
        setModal(false);
        resize(760, 480);
        auto* top = new QGridLayout;
        edFileNameA = new QLineEdit(this);
        edFileNameB = new QLineEdit(this);
        bbChoiceFileA = new QPushButton(QStringLiteral("..."), this);
        bbChoiceFileB = new QPushButton(QStringLiteral("..."), this);
        bbChoiceFileA->setToolTip(QStringLiteral("\r\n  Выбрать конфигурационный файл эталона.  \r\n"));
        bbChoiceFileB->setToolTip(
            QStringLiteral("\r\n  Выбрать конфигурационный файл для сравнения с эталоном.  \r\n"));
        for (QPushButton* b : {bbChoiceFileA, bbChoiceFileB}) b->setFixedWidth(28);
        top->addWidget(new QLabel(QStringLiteral("Эталонная (A):"), this), 0, 0);
        top->addWidget(edFileNameA, 0, 1);
        top->addWidget(bbChoiceFileA, 0, 2);
        top->addWidget(new QLabel(QStringLiteral("Сравниваемая (Б):"), this), 1, 0);
        top->addWidget(edFileNameB, 1, 1);
        top->addWidget(bbChoiceFileB, 1, 2);
        Frame = new TCfgComparatorFrame(this);
        bbCompare = new QPushButton(QStringLiteral("Сравнить"), this);
        bbCancel = new QPushButton(QStringLiteral("Закрыть"), this);
        // Buttons in a QDialog are auto-default unless told otherwise; this keeps Enter in a name
        // field from pressing either of these two.
        bbCompare->setAutoDefault(false);
        bbCancel->setAutoDefault(false);
        auto* bottom = new QHBoxLayout;
        bottom->addStretch(1);
        bottom->addWidget(bbCompare);
        bottom->addWidget(bbCancel);
        auto* lay = new QVBoxLayout(this);
        lay->addLayout(top);
        lay->addWidget(Frame, 1);
        lay->addLayout(bottom);
        connect(bbCompare, &QPushButton::clicked, this, [this] { CompareFiles(); });
        connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(bbChoiceFileA, &QPushButton::clicked, this, [this] { SelectFile(true); });
        connect(bbChoiceFileB, &QPushButton::clicked, this, [this] { SelectFile(false); });
        connect(edFileNameA, &QLineEdit::textChanged, this, [this] { colourFields(); });
        connect(edFileNameB, &QLineEdit::textChanged, this, [this] { colourFields(); });
        edFileNameB->clear();
        // Clearing an empty field emits no textChanged, so the first colouring has to be asked
        // for.
        colourFields();
    });
}

void TCfgComparatorForm::colourFields() {
    for (QLineEdit* e : {edFileNameA, edFileNameB}) {
        QPalette pal = e->palette();
        // The normal colour comes from the dialog's palette, because the field's own may still be
        // pink from an earlier call. A caption that is not the path of an existing file turns the
        // field pink as well.
        pal.setColor(QPalette::Base,
                     QFileInfo(e->text()).isFile() ? palette().color(QPalette::Base) : QColor(255, 215, 215));
        e->setPalette(pal);
    }
}

// Locks or frees the button and the field together, so a locked side cannot be changed by typing
// either. The Compare overloads leave this state as it is.
void TCfgComparatorForm::setChooser(bool sideA, bool on) {
    (sideA ? bbChoiceFileA : bbChoiceFileB)->setEnabled(on);
    (sideA ? edFileNameA : edFileNameB)->setReadOnly(!on);
}

void TCfgComparatorForm::CompareFiles() {
    rtl::RunMethod(kUnit, kClass, "aCompareExecute", [&] {
        // The text may be unchanged while the file has appeared or vanished since the last
        // colouring.
        colourFields();
        Frame->Compare(edFileNameA->text(), edFileNameB->text());
    });
}

void TCfgComparatorForm::Compare(const QString& fileNameA, const QString& fileNameB) {
    rtl::RunMethod(kUnit, kClass, "Compare", [&] {
        edFileNameA->setText(fileNameA);
        edFileNameB->setText(fileNameB);
        CompareFiles();
    });
}

void TCfgComparatorForm::Compare(const TConfig* a, const TConfig* b, const QString& captionA, const QString& captionB) {
    rtl::RunMethod(kUnit, kClass, "Compare", [&] {
        edFileNameA->setText(captionA);
        edFileNameB->setText(captionB);
        colourFields();
        Frame->Compare(a, b);
    });
}

void TCfgComparatorForm::Compare(const TConfig* a, const QString& captionA, const QString& fileNameB) {
    rtl::RunMethod(kUnit, kClass, "Compare", [&] {
        edFileNameA->setText(captionA);
        edFileNameB->setText(fileNameB);
        colourFields();
        Frame->Compare(a, fileNameB);
    });
}

// Fixes side A to the given configuration and leaves B to the user. B keeps what its field already
// held, and unless that names an existing file, Frame gets an empty name for it.
void TCfgComparatorForm::Compare2(const TConfig* a, const QString& captionA) {
    rtl::RunMethod(kUnit, kClass, "Compare2", [&] {
        edFileNameA->setText(captionA);
        setChooser(true, false);
        setChooser(false, true);
        colourFields();
        const QString b = edFileNameB->text();
        Frame->Compare(a, QFileInfo(b).isFile() ? b : QString());
    });
}

void TCfgComparatorForm::Compare3(const TConfig* a, const QString& captionA, const TConfig* b,
                                  const QString& captionB) {
    rtl::RunMethod(kUnit, kClass, "Compare3", [&] {
        edFileNameA->setText(captionA);
        edFileNameB->setText(captionB);
        setChooser(true, false);
        setChooser(false, false);
        colourFields();
        Frame->Compare(a, b);
    });
}

void TCfgComparatorForm::SelectFile(bool sideA) {
    rtl::RunMethod(kUnit, kClass, sideA ? "aSelectFileAExecute" : "aSelectFileBExecute", [&] {
        QLineEdit* e = sideA ? edFileNameA : edFileNameB;
        const QFileInfo now(e->text());
        // The chooser opens beside the current file if it exists. For an empty field, a caption or
        // a vanished file it opens in the program's folder.
        const QString folder = now.isFile() ? now.absolutePath() : QCoreApplication::applicationDirPath();
        const QString chosen =
            uikit::dialogs().openFileName(this, QString(), folder, QStringLiteral("Конфигурационные файлы (*.cfg)"));
        // An empty result means that the user cancelled; the field keeps its text.
        if (chosen.isEmpty()) return;
        e->setText(chosen);
        // Choosing the same path again emits no textChanged, so the colour is refreshed here. The
        // comparison still waits for the button.
        colourFields();
    });
}

} // namespace dorvex
