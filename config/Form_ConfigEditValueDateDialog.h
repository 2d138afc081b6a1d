#pragma once
// The choice of a date value: a calendar, "Сохранить", the session's
// operating date, or no date at all.
#include <QDialog>

class QCalendarWidget;
class QLabel;
class QPushButton;

namespace dorvex {

class TConfigEditValueDateDialogForm : public QDialog {
    Q_OBJECT
public:
    explicit TConfigEditValueDateDialogForm(QWidget* parent = nullptr);

    // Presets the calendar from a "dd.mm.yyyy" text; anything unreadable shows today.
    void SetAsString(const QString& text);
    // Empty when "Не указывать дату" was chosen; else "dd.mm.yyyy".
    QString GetAsString() const;
    // Modal run through the dialog service; true on OK.
    bool Execute();

    QCalendarWidget* MonthCalendar1;
    QLabel* lbWorkDate;
    QPushButton* bbOk;
    QPushButton* bbWorkDate;
    QPushButton* bbClear;

private:
    bool FNoDate = false;
};

} // namespace dorvex
