/*
 * Lets the user pick a date in a calendar, take the working date or choose no date. SetAsString
 * presets the calendar before Execute, and GetAsString gives the result after it. The calendar's
 * selected day and the FNoDate flag hold the answer between these calls, and the flag takes
 * precedence over the calendar.
 */
#include "Form_ConfigEditValueDateDialog.h"

#include <QCalendarWidget>
#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ExchConfigClasses.h"
#include "uikit/Dialogs.h"
#include "ConfigErrors.h"

namespace dorvex {

namespace {
// Day 0 is 30 December 1899. The cast drops the time of day, so 2.75 becomes 1 January 1900;
// fromQDate turns that date into 2.0.
QDate toQDate(rtl::TDateTime d) { return QDate(1899, 12, 30).addDays(static_cast<qint64>(d)); }
rtl::TDateTime fromQDate(const QDate& d) { return static_cast<rtl::TDateTime>(QDate(1899, 12, 30).daysTo(d)); }
} // namespace

TConfigEditValueDateDialogForm::TConfigEditValueDateDialogForm(QWidget* parent) : QDialog(parent) {
    try {
        setWindowTitle(QStringLiteral("Определение даты"));
        auto* lay = new QVBoxLayout(this);
        lbWorkDate = new QLabel(this);
        lbWorkDate->setAlignment(Qt::AlignCenter);
        lbWorkDate->setText(QStringLiteral("Рабочая дата: ") + TCfgItem::FormatDateValue(CfgDates().WorkDate()));
        lay->addWidget(lbWorkDate);
        MonthCalendar1 = new QCalendarWidget(this);
        MonthCalendar1->setSelectedDate(toQDate(CfgDates().Today()));
        lay->addWidget(MonthCalendar1, 1);
        auto* buttons = new QHBoxLayout;
        bbOk = new QPushButton(QStringLiteral("Сохранить"), this);
        bbWorkDate = new QPushButton(QStringLiteral("Выбрать рабочую дату"), this);
        bbClear = new QPushButton(QStringLiteral("Не указывать дату"), this);
        buttons->addWidget(bbOk);
        buttons->addWidget(bbWorkDate);
        buttons->addWidget(bbClear);
        lay->addLayout(buttons);
        bbOk->setDefault(true);
        connect(bbOk, &QPushButton::clicked, this, [this] {
            FNoDate = false;
            accept();
        });
        // The calendar is moved before closing because GetAsString reads the date from there.
        connect(bbWorkDate, &QPushButton::clicked, this, [this] {
            FNoDate = false;
            MonthCalendar1->setSelectedDate(toQDate(CfgDates().WorkDate()));
            accept();
        });
        connect(bbClear, &QPushButton::clicked, this, [this] {
            FNoDate = true;
            accept();
        });
        connect(MonthCalendar1, &QCalendarWidget::activated, this, [this] { accept(); });
    } catch (...) {
        rtl::RaiseMethod("Form_ConfigEditValueDateDialog", "TConfigEditValueDateDialogForm", "FormCreate");
    }
}

void TConfigEditValueDateDialogForm::SetAsString(const QString& text) {
    QDate d;
    // Needs ten characters and reads fixed positions: "05.03.2024" gives day 5, month 3, year
    // 2024. The separators are not examined. "31.02.2024" makes an invalid QDate, so today is
    // shown instead.
    if (!text.trimmed().isEmpty() && text.size() >= 10) {
        bool okD = false, okM = false, okY = false;
        const int day = text.mid(0, 2).toInt(&okD);
        const int month = text.mid(3, 2).toInt(&okM);
        const int year = text.mid(6, 4).toInt(&okY);
        if (okD && okM && okY) d = QDate(year, month, day);
    }
    MonthCalendar1->setSelectedDate(d.isValid() ? d : toQDate(CfgDates().Today()));
}

// An empty text stands for "no date", whatever day the calendar shows.
QString TConfigEditValueDateDialogForm::GetAsString() const {
    if (FNoDate) return QString();
    return TCfgItem::FormatDateValue(fromQDate(MonthCalendar1->selectedDate()));
}

bool TConfigEditValueDateDialogForm::Execute() { return uikit::dialogs().execDialog(*this) == QDialog::Accepted; }

} // namespace dorvex
