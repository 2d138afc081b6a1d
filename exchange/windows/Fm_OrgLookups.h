// The small lookup lists of the document windows' filters: organisation
// roles, organisations (with a role filter), account types, organisation
// accounts (with organisation and account-type filters) and document
// classes. Each is a list lookup that adds only its query, its columns and,
// where it has one, its filter panel; the callers bind an edit and a button
// and read the chosen keys from the edit's hint.
#pragma once

#include "Hulvi/Form_CustomList.h"

class QLabel;
class QLineEdit;
class QToolButton;

namespace exchange {

class TFmOrgRole : public hulvi::TFormCustomList {
    Q_OBJECT
public:
    explicit TFmOrgRole(QWidget* owner = nullptr);
};

class TFmOrg : public hulvi::TFormCustomList {
    Q_OBJECT
    // off: one organisation is chosen, the row under the cursor (no marks, no code column)
    Q_PROPERTY(bool FMultiChoice MEMBER FMultiChoice)
    // the ID of the current row
    Q_PROPERTY(QString KeyValue READ CurrentId)
public:
    explicit TFmOrg(QWidget* owner = nullptr);

    QWidget* pnlFiltr = nullptr;
    QLabel* lblOrgRole = nullptr;
    QLineEdit* edtOrgRole = nullptr;
    QToolButton* spbOrgRole = nullptr;
    TFmOrgRole* FmOrgRole = nullptr;
    bool FMultiChoice = true;
    bool FOwnOnly = false; // only the user's organisations (no right to all)

    static QString BaseSQL();
    void edtOrgRoleChange();
    QString CurrentId() const;

protected:
    void FormShow() override;
};

class TFmOrgAccType : public hulvi::TFormCustomList {
    Q_OBJECT
public:
    explicit TFmOrgAccType(QWidget* owner = nullptr);
};

class TFmOrgAccount : public hulvi::TFormCustomList {
    Q_OBJECT
public:
    explicit TFmOrgAccount(QWidget* owner = nullptr);

    QWidget* pnlFiltr = nullptr;
    QLabel* lblOrg = nullptr;
    QLineEdit* edtOrg = nullptr;
    QToolButton* spbOrg = nullptr;
    QLabel* lblOrgAccType = nullptr;
    QLineEdit* edtOrgAccType = nullptr;
    QToolButton* spbOrgAccType = nullptr;
    TFmOrg* FmOrg = nullptr;
    TFmOrgAccType* FmOrgAccType = nullptr;

    // The client filter of the chosen organisations and account types.
    void AppleFiltr() override;
    // The filter text for two hints (comma lists of ids); empty when both are.
    static QString FilterText(const QString& orgHint, const QString& accTypeHint);
    void FormShow() override;

private:
    QString FBaseSQL; // the query without the rights condition
};

class TFmDocumentClass : public hulvi::TFormCustomList {
    Q_OBJECT
public:
    explicit TFmDocumentClass(QWidget* owner = nullptr);
};

} // namespace exchange
