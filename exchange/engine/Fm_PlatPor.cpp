/*
 * Turns the caption=value texts of a payment order configuration into typed parameters, and those
 * into SQL conditions and VAT wording. TPlatPorFormatParams::Read parses and checks the values,
 * raising an exception for most malformed ones. The Sql methods then return text with question
 * marks, and the matching Params methods return the values to bind, so both must be taken from the
 * same state and joined in the same order. The window at the end fills the parameters from its
 * configuration, switches outgoing orders off without access rights, and offers a choice of parent
 * documents on refresh.
 */
#include "exchange/engine/Fm_PlatPor.h"

#include "rtl/Exception.h"
#include "rtl/SysUtils.h"

#include <QRegularExpression>

#include "QimLib/Kandri.h"
#include "support/Un_Exception.h"
#include "uikit/Dialogs.h"
#include "uikit/PropStorage.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>

#include <cmath>

namespace exchange {

// The part before the semicolon is for payments with VAT, the part after it for those without.
// VatText turns it into ",в томчисле НДС 18-50" for 18.5, or ", без НДС".
const QString kDefaultVatFormat = QStringLiteral(",в томчисле НДС %0.2f;, без НДС");

namespace {

// Upper case, because the texts compared with it are upper-cased first; "Да" and "да" both match.
const QString kYes = QStringLiteral("ДА");

QString value(const rtl::TStringList& values, const QString& caption) { return values.Values(caption).trimmed(); }

bool yes(const rtl::TStringList& values, const QString& caption) { return value(values, caption).toUpper() == kYes; }

// Inserts caption=def when the configuration lacks the caption.
QString valueOrInsert(rtl::TStringList& values, const QString& caption, const QString& def) {
    // Only a missing caption gets the default. One that is present but blank stays blank, so a
    // blank status list still ends in an exception.
    if (values.IndexOfName(caption) < 0) values.Add(caption + u'=' + def);
    return value(values, caption);
}

[[noreturn]] void badValue(const QString& caption, const QString& text, const QString& why) {
    // The three-argument form of arg fills all places in one pass, so a "%1" inside a Like pattern
    // in the text is not taken for a placeholder.
    throw rtl::Exception(QStringLiteral("Недопустимое значение параметра <%1> = %2\r\n%3").arg(caption, text, why));
}

} // namespace

// ------------------------------------------------------------ id lists

QList<qint64> ParseIdList(const QString& caption, const QString& text) {
    // Blank parts are skipped while order and duplicates are kept: "16, ,20," gives 16 and 20.
    // Blank text gives an empty list, which callers must allow for; "16;20" raises.
    QList<qint64> ids;
    for (const QString& part : text.split(u',')) {
        const QString t = part.trimmed();
        if (t.isEmpty()) continue;
        bool ok = false;
        const qint64 v = t.toLongLong(&ok);
        if (!ok) badValue(caption, text, QStringLiteral("Ожидается список целых чисел через запятую."));
        ids.append(v);
    }
    return ids;
}

QList<qint64> ParseStatusList(const QString& caption, const QString& text) {
    QList<qint64> ids = ParseIdList(caption, text);
    // an empty list would select nothing (or be refused by the server): a configuration error
    if (ids.isEmpty()) badValue(caption, text, QStringLiteral("Ожидается список целых чисел через запятую."));
    return ids;
}

// ------------------------------------------------------- account filters

TAccountFilter TAccountFilter::Parse(const QString& caption, const QString& text) {
    // Blank text yields the empty filter, for which Sql returns no condition. As an example, "not
    // in ('40116', 40302)" becomes the operator NOT IN with the values 40116 and 40302.
    TAccountFilter f;
    const QString t = text.trimmed();
    if (t.isEmpty()) return f;
    static const QRegularExpression head(QStringLiteral("^(not\\s+in|in|not\\s+like|like|=|<>)\\s*(.*)$"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::DotMatchesEverythingOption);
    const auto m = head.match(t);
    const auto fail = [&] {
        badValue(caption, text,
                 QStringLiteral("Ожидается: In ('значение', ...), Not In (...), Like 'шаблон', Not Like 'шаблон', "
                                "= 'значение' или <> 'значение'."));
    };
    if (!m.hasMatch()) fail();
    // Case and inner blanks are normalised here because Sql compares the operator with exact texts
    // such as "NOT IN".
    f.FOperator = m.captured(1).toUpper().simplified();
    QString rest = m.captured(2).trimmed();
    const bool list = f.FOperator.endsWith(QLatin1String("IN"));
    if (list) {
        if (!rest.startsWith(u'(') || !rest.endsWith(u')')) fail();
        // Empty parentheses leave nothing here, and the loop below then refuses the list for lack
        // of a first literal.
        rest = rest.mid(1, rest.size() - 2).trimmed();
    }
    // Literals: 'quoted' ('' for a quote) or bare digits and "%".
    int i = 0;
    const auto skipBlanks = [&] {
        while (i < rest.size() && rest.at(i).isSpace()) ++i;
    };
    // Each pass must read one literal. After a comma the next pass finds the end of the text and
    // fails, so a trailing comma is refused.
    while (true) {
        skipBlanks();
        if (i >= rest.size()) fail();
        QString lit;
        if (rest.at(i) == u'\'') {
            ++i;
            bool closed = false;
            while (i < rest.size()) {
                if (rest.at(i) == u'\'') {
                    // A doubled quote stands for one quote and does not end the literal: 'a''b' is
                    // read as a'b.
                    if (i + 1 < rest.size() && rest.at(i + 1) == u'\'') {
                        lit += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                lit += rest.at(i++);
            }
            if (!closed) fail();
        } else {
            while (i < rest.size() && (rest.at(i).isDigit() || rest.at(i) == u'%')) lit += rest.at(i++);
            if (lit.isEmpty()) fail();
        }
        f.FValues.append(lit);
        skipBlanks();
        if (i >= rest.size()) break;
        // Only the list operators may go on after a literal, and only with a comma; "= 1, 2" is
        // refused.
        if (!list || rest.at(i) != u',') fail();
        ++i;
    }
    return f;
}

// Values never enter the text; each becomes a question mark. NOT IN with two values gives "column
// Not In (?,?)". The column is inserted as it stands.
QString TAccountFilter::Sql(const QString& column) const {
    if (IsEmpty()) return {};
    if (FOperator.endsWith(QLatin1String("IN"))) {
        QStringList marks;
        for (int i = 0; i < FValues.size(); ++i) marks.append(QStringLiteral("?"));
        return column + u' ' + (FOperator == QLatin1String("IN") ? QStringLiteral("In") : QStringLiteral("Not In")) +
               QStringLiteral(" (") + marks.join(u',') + u')';
    }
    if (FOperator == QLatin1String("LIKE")) return column + QStringLiteral(" Like ?");
    if (FOperator == QLatin1String("NOT LIKE")) return column + QStringLiteral(" Not Like ?");
    return column + u' ' + FOperator + QStringLiteral(" ?");
}

// Uses the same marks as Sql, so the same values in the same order serve both forms.
QString TAccountFilter::NegatedSql(const QString& column) const {
    if (IsEmpty()) return {};
    return QStringLiteral("Not (") + Sql(column) + u')';
}

// ------------------------------------------------------------ parameters

void TPlatPorFormatParams::Read(rtl::TStringList& v) {
    // CheckUserRights may clear this flag later, and each Read sets it from the configuration
    // again, so the rights must be checked after reading.
    FOutgoingPayOrders =
        valueOrInsert(v, QStringLiteral("Исходящие платёжные поручения"), QStringLiteral("Да")).toUpper() == kYes;
    const QString statusCaption = QStringLiteral("Статусы исходящих платёжных поручений");
    FOutStatuses = ParseStatusList(statusCaption, valueOrInsert(v, statusCaption, QStringLiteral("16")));
    FGroupByRegister = yes(v, QStringLiteral("Группировать порции по реестрам"));
    FGroupByOrgCode = yes(v, QStringLiteral("Группировать порции по коду организации"));
    FGroupByClass = yes(v, QStringLiteral("Группировать порции по классам"));
    FGroupByPayerOfk = yes(v, QStringLiteral("Группировать по ОФК счета плательщика"));
    FGroupByRegion = yes(v, QStringLiteral("Группировать по региональному признаку"));
    FGroupByPayerAccount = yes(v, QStringLiteral("Группировать порции по счету плательщика"));

    const QString lineCaption = QStringLiteral("Группировка расшифровок");
    // Names are appended below, so without clearing a second Read would double them.
    FLineGrouping.clear();
    static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    for (const QString& c : value(v, lineCaption).split(u',', Qt::SkipEmptyParts)) {
        const QString col = c.trimmed();
        // Only plain identifiers pass; "L.Code" is refused. "A,,B" is accepted because empty parts
        // are dropped, but "A, ,B" raises, since a part holding a blank is kept and fails the
        // match.
        if (!ident.match(col).hasMatch())
            badValue(lineCaption, value(v, lineCaption), QStringLiteral("Ожидается список имён полей через запятую."));
        FLineGrouping.append(col);
    }

    const QString cashAccCaption = QStringLiteral("Фильтр по счетам кассы");
    FCashAccounts = TAccountFilter::Parse(cashAccCaption, value(v, cashAccCaption));
    FPayerFilterOn = yes(v, QStringLiteral("Фильтр по плательщику"));
    const QString parentCaption = QStringLiteral("Родительские документы");
    FParentClasses = ParseIdList(parentCaption, value(v, parentCaption));

    // There is no default here: a blank value or any text other than the three known ones raises.
    const QString cash = value(v, QStringLiteral("Выгружать кассовые документы")).toUpper();
    if (cash == kYes)
        FCashMode = TCashMode::All;
    else if (cash == QStringLiteral("НЕТ"))
        FCashMode = TCashMode::NoCash;
    else if (cash == QStringLiteral("ТОЛЬКО КАССОВЫЕ"))
        FCashMode = TCashMode::OnlyCash;
    else
        throw rtl::Exception(QStringLiteral("Не известное значение параметра\r<Выгружать кассовые документы> = ") +
                             value(v, QStringLiteral("Выгружать кассовые документы")));

    const QString payAccCaption = QStringLiteral("Фильтр по счетам плательщика");
    FPayerAccountFilter = TAccountFilter::Parse(payAccCaption, value(v, payAccCaption));
    const QString bicCaption = QStringLiteral("Фильтр по БИК");
    FPayerBicFilter = TAccountFilter::Parse(bicCaption, value(v, bicCaption));

    // The end of the day is set first and stays when the text is blank, malformed or out of range,
    // without an exception. "9:30" gives 09:30:00, while "24:00" keeps 23:59:59.
    FInterregionalTime = rtl::EncodeTime(23, 59, 59, 0);
    const QString timeText = value(v, QStringLiteral("Время межрегиональных платежей"));
    static const QRegularExpression time(QStringLiteral("^(\\d{1,2}):(\\d{2})(?::(\\d{2}))?$"));
    if (const auto m = time.match(timeText); m.hasMatch()) {
        const int h = m.captured(1).toInt(), mi = m.captured(2).toInt(), s = m.captured(3).toInt();
        if (h < 24 && mi < 60 && s < 60) FInterregionalTime = rtl::EncodeTime(h, mi, s, 0);
    }

    FAddVatInfo = yes(v, QStringLiteral("Добавлять информацию об НДС"));
    // The sense is reversed: only an explicit "нет" sets the flag, and a blank value leaves it
    // off.
    FVatSkipTaxPayments = value(v, QStringLiteral("Добавлять информацию об НДС для налоговых платежей")).toUpper() ==
                          QStringLiteral("НЕТ");
    FShowCashVat = yes(v, QStringLiteral("Отображать информацию об НДС для наличных средств"));
    FVatFormat = value(v, QStringLiteral("Формат НДС"));
    if (FVatFormat.isEmpty()) FVatFormat = kDefaultVatFormat;
    FLineDetails = yes(v, QStringLiteral("Расшифровки к расчетным документам"));
}

QString TPlatPorFormatParams::OutStatusSql() const {
    // After a successful Read there is at least one mark, because ParseStatusList refuses an empty
    // list.
    QStringList marks;
    for (int i = 0; i < FOutStatuses.size(); ++i) marks.append(QStringLiteral("?"));
    return QStringLiteral("P.DispStatus_Id In(") + marks.join(u',') + u')';
}

QStringList TPlatPorFormatParams::OutStatusParams() const {
    QStringList out;
    for (qint64 id : FOutStatuses) out.append(QString::number(id));
    return out;
}

// The result starts with " And ", so it can only be appended to an existing condition. OnlyCash
// with the filter Like '40116%' gives " And ((P.BankOper_Id = 3) or P.Rec_Account Like ?)", while
// NoCash excludes the accounts the filter matches.
QString TPlatPorFormatParams::CashFilterSql() const {
    const QString column = QStringLiteral("P.Rec_Account");
    switch (FCashMode) {
    case TCashMode::All:
        return {};
    case TCashMode::NoCash:
        // In SQL a comparison with null is not true, so orders without a BankOper_Id need the
        // second test to be kept.
        if (FCashAccounts.IsEmpty()) return QStringLiteral(" And (P.BankOper_Id <> 3 or P.BankOper_Id Is Null)");
        return QStringLiteral(" And (P.BankOper_Id <> 3  or P.BankOper_Id Is Null) And ") +
               FCashAccounts.NegatedSql(column);
    case TCashMode::OnlyCash:
        if (FCashAccounts.IsEmpty()) return QStringLiteral(" And (P.BankOper_Id = 3)");
        return QStringLiteral(" And ((P.BankOper_Id = 3) or ") + FCashAccounts.Sql(column) + u')';
    }
    return {};
}

QStringList TPlatPorFormatParams::CashFilterParams() const {
    // With All the condition has no marks, so no values may be returned even when an account
    // filter is configured.
    return FCashMode == TCashMode::All ? QStringList() : FCashAccounts.Params();
}

// ------------------------------------------------------------------ VAT

QString VatText(const QString& format, bool hasVat, double vat) {
    // The first colon or semicolon divides the format; later ones remain part of the wording
    // without VAT.
    int sep = -1;
    for (int i = 0; i < format.size(); ++i)
        if (format.at(i) == u':' || format.at(i) == u';') {
            sep = i;
            break;
        }
    if (!hasVat) return sep < 0 ? QString() : format.mid(sep + 1);
    const QString part = sep < 0 ? format : format.left(sep);
    // Money in payment descriptions is written with "-" for the point.
    static const QRegularExpression conversion(QStringLiteral("%-?\\d*(?:\\.(\\d+))?[fFnNmM]"));
    const auto m = conversion.match(part);
    // Two decimals are used unless the conversion names a precision, which is capped at 4: "%f"
    // gives 2 and "%0.6f" gives 4.
    const int decimals = m.hasMatch() && !m.captured(1).isEmpty() ? qMin(m.captured(1).toInt(), 4) : 2;
    const QString amount = QString::number(vat, 'f', decimals).replace(u'.', u'-');
    // Without a usable conversion the amount goes at the end and stray percent signs are dropped.
    if (!m.hasMatch()) return QString(part).remove(u'%') + amount;
    return part.left(m.capturedStart()) + amount + QString(part.mid(m.capturedEnd())).remove(u'%');
}

} // namespace exchange

// ------------------------------------------------------------ the window

namespace exchange {

TFmPlatPor::TFmPlatPor(QWidget* owner, const QString& className) : TFmDocBase(owner, className, kinds::PlatPorUnload) {
    AddClassName(QStringLiteral("TFmPlatPor"));
    setWindowTitle(QStringLiteral("FmPlatPor"));
    setMinimumWidth(530);
}

void TFmPlatPor::ReadFormatParams() { FParams.Read(FConfigValues); }

void TFmPlatPor::CheckUserRights() {
    TFmCustom::CheckUserRights();
    // With outgoing orders off in the configuration, neither the access lookup nor the warning is
    // needed.
    if (!FParams.FOutgoingPayOrders) return;
    const int access = qimlib::DocumentAccessMode(13);
    if (access == 0)
        uikit::dialogs().messageBox(
            this, QMessageBox::Warning, QStringLiteral("Предупреждение"),
            QStringLiteral("У вас нет прав для работы с документами:\r- Исходящие платёжные поручения\r"),
            QMessageBox::Ok, QMessageBox::Ok);
    // Lack of access does not stop the window; it goes on with outgoing orders switched off.
    FParams.FOutgoingPayOrders = FParams.FOutgoingPayOrders && access != 0;
}

void TFmPlatPor::DoRefresh(QObject* sender) {
    // Read here so that the test below follows the configuration. The call at the end goes
    // straight to TFmCustom, because TFmDocBase::DoRefresh would read it a second time.
    ReadWindowConfig();
    if (FDocumentClassPicker && !FParams.FParentClasses.isEmpty() &&
        InheritsFromClass(QStringLiteral("TFmPlatPorUnload"))) {
        // Marks and ids are built in one loop, so their number and order agree.
        QStringList marks, params;
        for (qint64 id : FParams.FParentClasses) {
            marks.append(QStringLiteral("?"));
            params.append(QString::number(id));
        }
        FDocumentClassPicker(QStringLiteral("Select C.Id, C.Caption From DocumentClass C Where C.Id In (") +
                                 marks.join(u',') + u')',
                             params);
    }
    TFmCustom::DoRefresh(sender);
}

} // namespace exchange
